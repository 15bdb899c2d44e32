#include "support/fs/made_directories.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Every directory and file below `root`, as paths relative to it, sorted.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    found.push_back(fs::relative(entry.path(), root).string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

struct Case {
  const char* name;
  std::vector<std::string> there_before;  // directories made before the owner
  // What happens while the owner holds what it made (the registry "reg" with "reg/blobs").
  std::function<void(MadeDirectories&, const fs::path& root)> meanwhile;
  std::vector<std::string> left;
};

// What the owner made goes when it goes unkept, the last made first; what was there
// before, what it kept, what another writer put inside or at a name stays.
const Case kCases[] = {
    {"all new, dropped", {}, [](MadeDirectories&, const fs::path&) {}, {}},
    {"all new, kept",
     {},
     [](MadeDirectories& made, const fs::path&) { made.keep(); },
     {"new", "new/reg", "new/reg/blobs"}},
    {"the registry there before",
     {"new/reg"},
     [](MadeDirectories&, const fs::path&) {},
     {"new", "new/reg"}},
    {"another's file inside",
     {},
     [](MadeDirectories&, const fs::path& root) { testing::write_file(root / "new/reg/f", ""); },
     {"new", "new/reg", "new/reg/f"}},
    {"another's directory at the name",
     {},
     [](MadeDirectories&, const fs::path& root) {
       fs::rename(root / "new/reg/blobs", root / "new/moved");
       fs::create_directory(root / "new/reg/blobs");
     },
     {"new", "new/moved", "new/reg", "new/reg/blobs"}},
    {"moved to another owner, dropped there",
     {},
     [](MadeDirectories& made, const fs::path&) { MadeDirectories taken(std::move(made)); },
     {}},
};

TEST(MadeDirectories, TakesBackWhatItMadeAndNothingElse) {
  for (const Case& c : kCases) {
    testing::ScratchDir dir;
    for (const auto& before : c.there_before) fs::create_directories(dir / before);
    {
      MadeDirectories made;
      auto reg = made.open_path((dir / "new/reg/").string());
      ASSERT_TRUE(reg.has_value()) << c.name;
      auto blobs = made.open_beneath(reg->get(), "blobs");
      ASSERT_TRUE(blobs.has_value()) << c.name;
      c.meanwhile(made, dir.path());
    }
    EXPECT_EQ(tree(dir.path()), c.left) << c.name;
  }
}

// The directory opened is the one named, links in the path followed; a link at a name
// beneath is never followed, and a file in the way fails as mkdir says.
TEST(MadeDirectories, FollowsTheNamedPathButNoLinkBeneath) {
  testing::ScratchDir dir;
  fs::create_directory(dir / "target");
  fs::create_directory_symlink(dir / "target", dir / "link");
  testing::write_file(dir / "file", "");
  MadeDirectories made;
  auto through = made.open_path((dir / "link/reg").string());
  ASSERT_TRUE(through.has_value());
  EXPECT_TRUE(fs::is_directory(dir / "target/reg"));
  auto root = made.open_path(dir.path().string());
  ASSERT_TRUE(root.has_value());
  auto beneath = made.open_beneath(root->get(), "link");
  ASSERT_FALSE(beneath.has_value());
  EXPECT_EQ(beneath.error().errnum, ELOOP);
  auto taken = made.open_beneath(root->get(), "file");
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().errnum, EEXIST);
  auto blocked = made.open_path((dir / "file/reg").string());
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().errnum, ENOTDIR);
}

}  // namespace
}  // namespace vesk
