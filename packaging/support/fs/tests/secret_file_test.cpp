/*
 * Tests that create_secret_file makes a new file with mode 0600 under any umask and refuses any
 * existing entry (a file, a dangling link or a directory) with EEXIST. They also test that
 * replace_secret_file empties an existing regular file, sets it to 0600 and returns a descriptor
 * that writes into it. It must refuse a fifo, a directory or a missing parent with its own text or
 * the operating system's.
 */
#include "support/fs/secret_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "support/fs/write_all.hpp"
#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"
#include "testing/umask.hpp"

namespace vesk {
namespace {

TEST(CreateSecretFile, IsTheOwnersAloneWhateverTheMask) {
  // A mask of 0277 removes even the owner's write bit, so getting 0600 under it shows that the
  // final mode is not left to the umask.
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    testing::ScratchDir dir;
    testing::Umask umask(mask);
    auto fd = create_secret_file(dir / "id.json");
    ASSERT_TRUE(fd.has_value()) << mask;
    EXPECT_EQ(testing::file_mode(dir / "id.json"), 0600u) << mask;
  }
}

TEST(CreateSecretFile, RefusesAnythingAlreadyThere) {
  testing::ScratchDir dir;
  testing::write_file(dir / "file", "old");
  std::filesystem::create_symlink(dir / "elsewhere", dir / "dangling");
  std::filesystem::create_directory(dir / "dir");
  for (const char* name : {"file", "dangling", "dir"}) {
    auto fd = create_secret_file(dir / name);
    ASSERT_FALSE(fd.has_value()) << name;
    EXPECT_EQ(fd.error().errnum, EEXIST) << name;
  }
  EXPECT_EQ(testing::slurp(dir / "file"), "old");
  // The dangling link is not followed: nothing appears at its target.
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

TEST(ReplaceSecretFile, MakesAnExistingFilePrivateAndEmpty) {
  testing::ScratchDir dir;
  testing::write_file(dir / "id.json", "a longer old secret");
  ::chmod((dir / "id.json").c_str(), 0644);
  auto fd = replace_secret_file(dir / "id.json");
  ASSERT_TRUE(fd.has_value()) << fd.error().text();
  EXPECT_EQ(testing::file_mode(dir / "id.json"), 0600u);
  // The longer old text is gone entirely, so the file was truncated and not merely overwritten
  // from its start.
  EXPECT_EQ(testing::slurp(dir / "id.json"), "");
  ASSERT_TRUE(write_all(fd->get(), as_bytes(std::string_view("new"))).has_value());
  EXPECT_EQ(testing::slurp(dir / "id.json"), "new");
}

TEST(ReplaceSecretFile, RefusesWhatIsNotARegularFile) {
  testing::ScratchDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "dir");
  const std::pair<const char*, std::string> cases[] = {
      {"fifo", "not a regular file"},  // would block a plain opening
      {"dir", os_error_text(EISDIR)},
      {"missing/id.json", os_error_text(ENOENT)},
  };
  for (const auto& [name, error] : cases) {
    auto fd = replace_secret_file(dir / name);
    ASSERT_FALSE(fd.has_value()) << name;
    EXPECT_EQ(fd.error().text(), error) << name;
  }
}

}  // namespace
}  // namespace vesk
