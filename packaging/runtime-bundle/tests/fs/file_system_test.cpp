/*
 * Checks the path helpers by table and the directory creator on disk. file_name, parent_path and
 * join_path work on strings alone. create_dir_all works in a scratch directory and reports failure
 * as an error that carries the errno. Each row streams its input path into the failure message, so
 * a failing row names itself.
 */
#include "runtime_bundle/fs/file_system.hpp"

#include <gtest/gtest.h>

#include "support/fs/make_dirs.hpp"
#include "support/fs/path_parts.hpp"
#include "test_support.hpp"

namespace vesk {
namespace {

TEST(FileSystem, FileNameIsTheLastNormalComponent) {
  // A final "." or ".." is not a normal name, so such paths give no name, and so do paths with no
  // component at all, such as "/" and "//". "..." is an ordinary name.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"libx.so", "libx.so"}, {"./libx.so", "libx.so"}, {"/usr/lib/libx.so", "libx.so"},
      {"dir/", "dir"},        {"dir/.", "dir"},         {"dir//", "dir"},
      {"...", "..."},         {"..", std::nullopt},     {"a/..", std::nullopt},
      {".", std::nullopt},    {"./", std::nullopt},     {"/", std::nullopt},
      {"//", std::nullopt},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(file_name(path), name) << path;
}

TEST(FileSystem, ParentDropsTheLastComponent) {
  // Trailing and doubled slashes are dropped before the last component is cut, so "a/b/" gives "a"
  // and "/a//b" gives "/a". A bare name gives the empty string, not ".".
  const std::pair<std::string, std::string> cases[] = {
      {"id.json", ""}, {"keys/id.json", "keys"}, {"/id.json", "/"},  {"a/b/c", "a/b"},
      {"a/b/", "a"},   {"/a//b", "/a"},          {"./id.json", "."}, {"../id.json", ".."},
      {"", ""},
  };
  for (const auto& [path, parent] : cases) EXPECT_EQ(parent_path(path), parent) << path;
}

TEST(FileSystem, JoinPutsOneSlash) {
  EXPECT_EQ(join_path("a", "b"), "a/b");
  EXPECT_EQ(join_path("a/", "b"), "a/b");
  // An absolute right side replaces the left, so "a" joined with "/b" is "/b".
  EXPECT_EQ(join_path("a", "/b"), "/b");
  EXPECT_EQ(join_path("", "b"), "b");
}

TEST(FileSystem, CreateDirAllMakesMissingAncestors) {
  testing::ScratchDir tmp;
  ASSERT_TRUE(create_dir_all(tmp / "a/b/c").has_value());
  EXPECT_TRUE(testing::exists(tmp / "a/b/c"));
  // Creating a tree that already exists succeeds again.
  EXPECT_TRUE(create_dir_all(tmp / "a/b/c").has_value());
  testing::write_file(tmp / "file", "x");
  // A regular file on the way makes creation fail with ENOTDIR.
  auto r = create_dir_all(tmp / "file/sub");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().errnum, ENOTDIR);
}

}  // namespace
}  // namespace vesk
