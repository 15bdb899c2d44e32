/*
 * Checks list_directory on a descriptor it is handed: the names and types it gives for a scratch
 * directory, and the errno it fails with when the descriptor is a plain file.
 */
#include "support/fs/list_directory.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

// Every name but "." and "..", each with its type where the file system gives one.
TEST(ListDirectory, ListsEveryEntryButTheDirectoryAndItsParent) {
  testing::ScratchDir dir;
  testing::write_file(dir / "file", "x");
  testing::write_file(dir / ".hidden", "x");
  std::filesystem::create_directory(dir / "sub");
  // The link names nothing, so its type can only be that of the link itself.
  std::filesystem::create_symlink("nowhere", dir / "link");
  auto entries = list_directory(UniqueFd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY)));
  ASSERT_TRUE(entries.has_value());
  std::vector<std::pair<std::string, unsigned char>> found;
  for (const auto& e : *entries) found.emplace_back(e.name, e.type);
  // Sorting removes any dependence on the order the directory yields entries; ".hidden" comes
  // first since '.' sorts before letters.
  std::sort(found.begin(), found.end());
  ASSERT_EQ(found.size(), 4u);
  const std::pair<const char*, unsigned char> expected[] = {
      {".hidden", DT_REG}, {"file", DT_REG}, {"link", DT_LNK}, {"sub", DT_DIR}};
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].first, expected[i].first);
    // A file system may give DT_UNKNOWN for any entry, so that is accepted in place of the exact
    // type, but never a wrong one.
    EXPECT_TRUE(found[i].second == expected[i].second || found[i].second == DT_UNKNOWN)
        << found[i].first;
  }
}

TEST(ListDirectory, ANonDirectoryFailsWithItsErrno) {
  testing::ScratchDir dir;
  testing::write_file(dir / "file", "x");
  // Opened without O_DIRECTORY, so the open succeeds and the failure must come from
  // list_directory.
  auto entries = list_directory(UniqueFd(::open((dir / "file").c_str(), O_RDONLY)));
  ASSERT_FALSE(entries.has_value());
  EXPECT_EQ(entries.error().errnum, ENOTDIR);
}

}  // namespace
}  // namespace vesk
