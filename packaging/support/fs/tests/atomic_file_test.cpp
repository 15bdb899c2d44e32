/*
 * Tests replace_file_atomically and AtomicFile with namers that return full paths beside the
 * target. A success leaves only the target, and taken names are skipped up to the attempt count. A
 * failure while creating, writing or renaming leaves the directory as it was, with the system's
 * error text as the message. A dropped temporary is removed, and a symlink at a temporary name is
 * not followed.
 */
#include "support/fs/atomic_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "support/fs/write_all.hpp"
#include "testing/file_size_limit.hpp"
#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

// Numbered names beside the target, as callers make them.
TempNamer numbered(const std::filesystem::path& target) {
  auto n = std::make_shared<int>(0);
  // The target is captured by value and the counter is shared, giving ".t.0.tmp", ".t.1.tmp", and
  // so on.
  return [target, n] { return target.parent_path() / (".t." + std::to_string((*n)++) + ".tmp"); };
}

TEST(AtomicFile, ReplacesTheTargetAndLeavesOnlyIt) {
  testing::ScratchDir dir;
  testing::write_file(dir / "index.json", "old");
  auto replaced = replace_file_atomically(dir / "index.json", as_bytes(std::string_view("new")),
                                          numbered(dir / "index.json"), 4);
  ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
  EXPECT_EQ(testing::slurp(dir / "index.json"), "new");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"index.json"});
}

TEST(AtomicFile, SkipsTakenNamesAndGivesUpAfterTheAttempts) {
  testing::ScratchDir dir;
  // Takes the first name the namer will give.
  testing::write_file(dir / ".t.0.tmp", "someone else's");
  auto replaced =
      replace_file_atomically(dir / "f", as_bytes(std::string_view("x")), numbered(dir / "f"), 2);
  ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
  EXPECT_EQ(testing::slurp(dir / "f"), "x");
  EXPECT_EQ(testing::slurp(dir / ".t.0.tmp"), "someone else's");

  // Every attempt gets the same taken name, so all 3 fail.
  const TempNamer always_taken = [&] { return dir / ".t.0.tmp"; };
  auto refused =
      replace_file_atomically(dir / "f", as_bytes(std::string_view("y")), always_taken, 3);
  ASSERT_FALSE(refused.has_value());
  // The message when the attempts run out; the target keeps "x".
  EXPECT_EQ(refused.error().message(), "could not allocate a unique atomic-write temporary file");
  EXPECT_EQ(testing::slurp(dir / "f"), "x");
}

// A failure at each step leaves the target as it was and no temporary file behind.
TEST(AtomicFile, AFailureAtAnyStepLeavesNoTemporary) {
  struct Case {
    const char* step;
    std::function<void(const testing::ScratchDir&)> arrange;
    std::string target;
    std::size_t size;
    std::string error;
  };
  // A target in a missing directory fails with ENOENT; 100000 bytes over the 65536 limit fail with
  // EFBIG; a non-empty directory at the target fails with EISDIR.
  const Case cases[] = {
      {"creating the temporary", [](const testing::ScratchDir&) {}, "missing/f", 3,
       os_error_text(ENOENT)},
      {"writing", [](const testing::ScratchDir&) {}, "f", 100000, os_error_text(EFBIG)},
      {"renaming onto a directory",
       [](const testing::ScratchDir& d) { std::filesystem::create_directories(d / "f/inside"); },
       "f", 3, os_error_text(EISDIR)},
  };
  for (const auto& c : cases) {
    testing::ScratchDir dir;
    c.arrange(dir);
    const auto before = dir.names();
    const std::string content(c.size, 'x');
    Result<void> replaced;
    {
      // The size limit lasts only for this call.
      testing::FileSizeLimit limit(65536);
      replaced = replace_file_atomically(dir / c.target, as_bytes(content), numbered(dir / "f"), 4);
    }
    ASSERT_FALSE(replaced.has_value()) << c.step;
    EXPECT_EQ(replaced.error().message(), c.error) << c.step;
    // Nothing added and nothing left behind.
    EXPECT_EQ(dir.names(), before) << c.step;
  }
}

TEST(AtomicFile, ATemporaryDroppedUncommittedIsRemoved) {
  testing::ScratchDir dir;
  testing::write_file(dir / "f", "old");
  {
    auto file = AtomicFile::create(dir / "f", numbered(dir / "f"), 1);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(write_all(file->fd(), as_bytes(std::string_view("half"))).has_value());
    // The temporary exists while the object is alive.
    EXPECT_TRUE(std::filesystem::exists(file->temp_path()));
  }
  EXPECT_EQ(dir.names(), std::vector<std::string>{"f"});
  EXPECT_EQ(testing::slurp(dir / "f"), "old");
}

TEST(AtomicFile, ALinkAtTheTemporaryNameIsNotFollowed) {
  testing::ScratchDir dir;
  testing::write_file(dir / "victim", "keep");
  // The link takes the first temporary name and points at "victim".
  std::filesystem::create_symlink(dir / "victim", dir / ".t.0.tmp");
  auto replaced =
      replace_file_atomically(dir / "f", as_bytes(std::string_view("x")), numbered(dir / "f"), 2);
  ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
  // "victim" is unchanged, so the link was not written through and the file came from another
  // name.
  EXPECT_EQ(testing::slurp(dir / "victim"), "keep");
  EXPECT_EQ(testing::slurp(dir / "f"), "x");
}

}  // namespace
}  // namespace vesk
