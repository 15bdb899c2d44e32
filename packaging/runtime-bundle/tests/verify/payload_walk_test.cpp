#include "runtime_bundle/verify/payload_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "test_support.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

TEST(WalkPayload, RecordsEveryNonDirectoryBelowTheRoot) {
  ScratchDir tmp;
  write_file(tmp / "b/c/file", "");
  write_file(tmp / "a\\b", "");
  make_symlink("b", tmp / "link-to-dir");
  make_dirs(tmp / "empty");
  std::set<std::string> found;
  ASSERT_TRUE(walk_payload(tmp.path(), found).has_value());
  EXPECT_EQ(found, (std::set<std::string>{"a/b", "b/c/file", "link-to-dir"}));

  auto missing = walk_payload(tmp / "absent", found);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "i/o: No such file or directory (os error 2)");
}

// Nests `levels` directories below `root`, the first named `top` and the others "d", each
// made from its parent's descriptor (the whole path would be too long to name), with a
// file in the deepest.
void make_deep_tree(const std::string& root, std::size_t levels, const std::string& top = "d") {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (std::size_t i = 0; i < levels; ++i) {
    const char* name = i == 0 ? top.c_str() : "d";
    ASSERT_EQ(::mkdirat(fd, name, 0755), 0) << i;
    int next = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0) << i;
    fd = next;
  }
  ::close(::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ::close(fd);
}

TEST(WalkPayload, BoundsHowDeepDirectoriesNest) {
  // A tree deeper than the stack can recurse; removed with rm, which walks any depth.
  const std::pair<std::size_t, bool> cases[] = {{256, true}, {257, false}, {14000, false}};
  for (const auto& [levels, walks] : cases) {
    ScratchDir tmp;
    make_deep_tree(tmp.path(), levels);
    std::set<std::string> found;
    auto walked = walk_payload(tmp.path(), found);
    if (walks) {
      ASSERT_TRUE(walked.has_value()) << levels << ": " << walked.error().message();
      EXPECT_EQ(found.size(), 1u);
    } else {
      ASSERT_FALSE(walked.has_value()) << levels;
      EXPECT_EQ(walked.error().message(),
                "i/o: payload directories nested deeper than 256 levels in d");
    }
    EXPECT_EQ(std::system(("rm -rf '" + tmp.path().string() + "/d'").c_str()), 0);
  }
}

// The directory that the message names is the bundle tree's own: its control characters
// are escaped.
TEST(WalkPayload, NamesTheTooDeepDirectoryWithoutControlCharacters) {
  ScratchDir tmp;
  make_deep_tree(tmp.path(), 257, "\x1b[31md");
  std::set<std::string> found;
  auto walked = walk_payload(tmp.path(), found);
  ASSERT_FALSE(walked.has_value());
  EXPECT_EQ(walked.error().message(),
            "i/o: payload directories nested deeper than 256 levels in \\033[31md");
  EXPECT_EQ(std::system(("rm -rf '" + tmp.path().string() + "/\x1b[31md'").c_str()), 0);
}

}  // namespace
}  // namespace vesk
