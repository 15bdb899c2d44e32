#include "support/fs/pending_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>

#include "support/fs/write_all.hpp"
#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;

struct Road {
  const char* name;
  // What happens between the making and the end of the owner's scope.
  std::function<void(PendingFile&, const fs::path& dir)> on_the_way;
  std::optional<std::string> left;  // what is at the name afterwards; none: nothing
};

// Whatever ends the owner's scope before the file is kept, a failure returned or an
// exception thrown, the file goes, and a file in its place is replaced, not kept; a file
// that another writer put at the name meanwhile is not the owner's and stays.
const Road kRoads[] = {
    {"kept", [](PendingFile& file, const fs::path&) { file.keep(); }, "written"},
    {"dropped unkept", [](PendingFile&, const fs::path&) {}, std::nullopt},
    {"an exception on the way",
     [](PendingFile&, const fs::path&) { throw std::runtime_error("out of memory"); },
     std::nullopt},
    {"moved to another owner, dropped there",
     [](PendingFile& file, const fs::path&) { PendingFile taken(std::move(file)); }, std::nullopt},
    {"moved to another owner, kept there",
     [](PendingFile& file, const fs::path&) {
       PendingFile taken(std::move(file));
       taken.keep();
     },
     "written"},
    {"another writer's file took the name",
     [](PendingFile&, const fs::path& dir) {
       testing::write_file(dir / "other", "theirs");
       fs::rename(dir / "other", dir / "f");
     },
     "theirs"},
};

TEST(PendingFile, GoesOnEveryRoadOutButKeepingAndLeavesOthersFiles) {
  for (const Road& road : kRoads) {
    testing::ScratchDir dir;
    testing::write_file(dir / "f", "the file in the way");
    UniqueFd at(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    try {
      auto file = PendingFile::create_at(at.get(), "f");
      ASSERT_TRUE(file.has_value()) << road.name;
      ASSERT_TRUE(write_all(file->fd(), as_bytes(std::string_view("written"))).has_value());
      road.on_the_way(*file, dir.path());
    } catch (const std::runtime_error&) {
    }
    if (road.left) {
      EXPECT_EQ(testing::slurp(dir / "f"), *road.left) << road.name;
    } else {
      EXPECT_FALSE(fs::exists(dir / "f")) << road.name;
    }
  }
}

}  // namespace
}  // namespace vesk
