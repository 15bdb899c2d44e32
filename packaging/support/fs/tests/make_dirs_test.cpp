/*
 * Tests three ways of making directories: create_dir_all by path, make_dirs_beneath under a
 * directory descriptor, and DirsBeneath, one object that answers a run of opens under a single
 * root. The beneath forms must stay inside the root. A symbolic link at any level fails with
 * ELOOP, and a ".." that climbs above the root fails with EXDEV. In both cases nothing may appear
 * outside. A failed open must not keep the next one from working.
 */
#include "support/fs/make_dirs.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

TEST(CreateDirAll, MakesMissingAncestorsAndAcceptsWhatExists) {
  testing::ScratchDir dir;
  ASSERT_TRUE(create_dir_all((dir / "a/b/c").string()).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
  // A path that is all there, even with a trailing slash, succeeds again; so does an empty path.
  EXPECT_TRUE(create_dir_all((dir / "a/b/c/").string()).has_value());
  EXPECT_TRUE(create_dir_all("").has_value());
}

TEST(CreateDirAll, FailsOnAFileInTheWay) {
  testing::ScratchDir dir;
  testing::write_file(dir / "file", "");
  // The file itself fails as mkdir does, with EEXIST; a level beneath it fails with ENOTDIR.
  const std::pair<std::string, int> cases[] = {
      {"file", EEXIST},
      {"file/sub", ENOTDIR},
  };
  for (const auto& [path, err] : cases) {
    auto made = create_dir_all((dir / path).string());
    ASSERT_FALSE(made.has_value()) << path;
    EXPECT_EQ(made.error().errnum, err) << path;
  }
}

TEST(MakeDirsBeneath, CreatesEveryLevelAndReturnsTheLast) {
  testing::ScratchDir dir;
  UniqueFd root(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // "." and doubled or trailing slashes are passed over. The descriptor returned is that of c,
  // shown by making "probe" through it.
  auto last = make_dirs_beneath(root.get(), "a/./b//c/");
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
  UniqueFd probe(::openat(last->get(), "probe", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  EXPECT_TRUE(std::filesystem::exists(dir / "a/b/c/probe"));
  EXPECT_TRUE(make_dirs_beneath(root.get(), "").has_value());
}

TEST(MakeDirsBeneath, NeverLeavesTheRoot) {
  testing::ScratchDir dir;
  testing::ScratchDir outside;
  std::filesystem::create_directory(dir / "root");
  std::filesystem::create_directory_symlink(outside.path(), dir / "root/link");
  testing::write_file(dir / "root/file", "");
  UniqueFd root(::open((dir / "root").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // "link" alone fails too, so a link is refused even as the last level. "a/../../escape" enters
  // "a" first and still fails once it climbs past the root.
  const std::pair<const char*, int> cases[] = {
      {"link/sub", ELOOP},       {"link", ELOOP},       {"../escape", EXDEV},
      {"a/../../escape", EXDEV}, {"file/sub", ENOTDIR},
  };
  for (const auto& [path, err] : cases) {
    auto made = make_dirs_beneath(root.get(), path);
    ASSERT_FALSE(made.has_value()) << path;
    EXPECT_EQ(made.error().errnum, err) << path;
  }
  // Nothing was made through the link, nor by ".." beside the root.
  EXPECT_TRUE(outside.names().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "escape"));
}

// A walk asks for directories in sorted order, going down, back up and across; each
// answer is the directory asked for, deeper than the levels kept open too.
TEST(DirsBeneath, EachAnswerIsTheDirectoryAskedFor) {
  testing::ScratchDir dir;
  UniqueFd root(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string deep = "d";
  // Forty levels: "d" and thirty-nine more "/d".
  for (int level = 1; level < 40; ++level) deep += "/d";
  // Down to a/b/c, up to its parent, down to a sibling, across to a/d, to the root itself, then
  // deep, one below it, back, and across to a/b.
  const std::string walk[] = {"a/b/c", "a/b", "a/b/c/e",   "a/d", "",
                              "a/d",   deep,  deep + "/x", deep,  "a/b"};
  DirsBeneath dirs(root.get());
  int n = 0;
  for (const auto& relative : walk) {
    auto fd = dirs.open(relative);
    ASSERT_TRUE(fd.has_value()) << relative;
    const std::string probe = "probe" + std::to_string(n++);
    // The probe's path check below shows which directory the descriptor named; O_EXCL makes each
    // probe a new file.
    UniqueFd made(::openat(*fd, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(made) << relative;
    EXPECT_TRUE(std::filesystem::exists(dir.path() / relative / probe)) << relative;
  }
}

TEST(DirsBeneath, RefusesLinksAndEscapesAndCarriesOnAfterAFailure) {
  testing::ScratchDir dir;
  testing::ScratchDir outside;
  std::filesystem::create_directory_symlink(outside.path(), dir / "link");
  UniqueFd root(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DirsBeneath dirs(root.get());
  // One success comes first, so the failures below happen to an object that has already opened
  // levels.
  ASSERT_TRUE(dirs.open("a/b").has_value());
  const std::pair<const char*, int> cases[] = {{"link/sub", ELOOP}, {"a/b/../../x", EXDEV}};
  for (const auto& [path, err] : cases) {
    auto opened = dirs.open(path);
    ASSERT_FALSE(opened.has_value()) << path;
    EXPECT_EQ(opened.error().errnum, err) << path;
  }
  EXPECT_TRUE(outside.names().empty());
  // After two failures the same object still opens, and makes, a/b/c.
  auto again = dirs.open("a/b/c");
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
}

}  // namespace
}  // namespace vesk
