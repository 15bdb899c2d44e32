/*
 * Tests AtomicFileAt, which creates a temporary in an open directory and renames it to a name
 * given only at commit. The target keeps its old contents until commit. Each failure reports its
 * Step and errno and leaves the directory as it was. A file dropped without commit is removed. The
 * live-temporaries count goes up by one while a file exists and back down however the file ends,
 * across a move as well.
 */
#include "support/fs/atomic_file_at.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include "support/fs/live_temporaries.hpp"
#include "support/fs/write_all.hpp"
#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

using Step = AtomicFileAt::Step;

// The counter is shared, so copies of the namer continue one sequence: ".t.0", ".t.1", and so on.
TempNamer numbered() {
  auto n = std::make_shared<int>(0);
  return [n] { return ".t." + std::to_string((*n)++); };
}

UniqueFd open_dir(const std::filesystem::path& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The final name is given only at the commit, as a store that names files by hash does.
TEST(AtomicFileAt, WritesUnderATemporaryNameAndCommitsUnderTheFinalOne) {
  testing::ScratchDir dir;
  testing::write_file(dir / "blob", "old");
  UniqueFd fd = open_dir(dir.path());
  // Up to 4 attempts, with mode 0644.
  auto file = AtomicFileAt::create(fd.get(), numbered(), 4, 0644);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(write_all(file->fd(), as_bytes(std::string_view("new"))).has_value());
  ASSERT_TRUE(file->seal().has_value());
  // After seal the temporary still sits beside the old file.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{".t.0", "blob"}));
  EXPECT_EQ(testing::slurp(dir / "blob"), "old");
  ASSERT_TRUE(file->commit("blob").has_value());
  EXPECT_EQ(testing::slurp(dir / "blob"), "new");
  // Checks only the owner's read and write bits.
  EXPECT_EQ(testing::file_mode(dir / "blob") & 0600, 0600);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"blob"});
}

// Each failure names its step and leaves no temporary file behind.
TEST(AtomicFileAt, AFailureNamesItsStepAndLeavesNoTemporary) {
  struct Case {
    const char* what;
    std::function<void(const testing::ScratchDir&)> arrange;
    TempNamer namer;
    Step step;
    int errnum;
  };
  // A namer that always returns an existing name fails all 3 attempts; a link counts as taken;
  // renaming onto a non-empty directory gives EISDIR.
  const Case cases[] = {
      {"every name taken",
       [](const testing::ScratchDir& d) { testing::write_file(d / "taken", ""); },
       [] { return "taken"; }, Step::Create, EEXIST},
      {"a link at the temporary name",
       [](const testing::ScratchDir& d) {
         std::filesystem::create_symlink("elsewhere", d / ".t.0");
       },
       [] { return ".t.0"; }, Step::Create, EEXIST},
      {"renaming onto a directory",
       [](const testing::ScratchDir& d) { std::filesystem::create_directories(d / "blob/inside"); },
       numbered(), Step::Rename, EISDIR},
  };
  for (const auto& c : cases) {
    testing::ScratchDir dir;
    c.arrange(dir);
    const auto before = dir.names();
    UniqueFd fd = open_dir(dir.path());
    // Invoked at once, so a failure at create and a failure at commit both end up in one outcome.
    auto failure = [&]() -> AtomicFileAt::Outcome<void> {
      auto file = AtomicFileAt::create(fd.get(), c.namer, 3);
      if (!file) return std::unexpected(file.error());
      return file->commit("blob");
    }();
    ASSERT_FALSE(failure.has_value()) << c.what;
    EXPECT_EQ(failure.error().step, c.step) << c.what;
    EXPECT_EQ(failure.error().errnum, c.errnum) << c.what;
    // Equal names show that the temporary was removed.
    EXPECT_EQ(dir.names(), before) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere")) << c.what;
  }
}

TEST(AtomicFileAt, AFileDroppedUncommittedIsRemoved) {
  testing::ScratchDir dir;
  UniqueFd fd = open_dir(dir.path());
  {
    auto file = AtomicFileAt::create(fd.get(), numbered(), 1);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->seal().has_value());
  }
  EXPECT_TRUE(dir.names().empty());
}

// A stop signal would remove the temporary file as long as it is in the table of live
// temporaries: it leaves the table however the file goes.
TEST(AtomicFileAt, ATemporaryIsLiveUntilRenamedOrRemoved) {
  struct Case {
    const char* what;
    std::function<void(const testing::ScratchDir&)> arrange;
    std::function<void(AtomicFileAt&)> end;  // before the file is dropped
  };
  const Case cases[] = {
      {"committed", [](const testing::ScratchDir&) {},
       [](AtomicFileAt& file) { ASSERT_TRUE(file.commit("blob").has_value()); }},
      {"dropped", [](const testing::ScratchDir&) {}, [](AtomicFileAt&) {}},
      {"sealed and dropped", [](const testing::ScratchDir&) {},
       [](AtomicFileAt& file) { ASSERT_TRUE(file.seal().has_value()); }},
      {"failing to rename",
       [](const testing::ScratchDir& d) { std::filesystem::create_directories(d / "blob/inside"); },
       [](AtomicFileAt& file) { ASSERT_FALSE(file.commit("blob").has_value()); }},
  };
  for (const auto& c : cases) {
    testing::ScratchDir dir;
    c.arrange(dir);
    UniqueFd fd = open_dir(dir.path());
    // Counted relative to the current size rather than zero.
    const std::size_t before = live_temporary_count();
    {
      auto file = AtomicFileAt::create(fd.get(), numbered(), 1);
      ASSERT_TRUE(file.has_value()) << c.what;
      EXPECT_EQ(live_temporary_count(), before + 1) << c.what;
      c.end(*file);
    }
    EXPECT_EQ(live_temporary_count(), before) << c.what;
  }
  testing::ScratchDir dir;
  testing::write_file(dir / "taken", "");
  UniqueFd fd = open_dir(dir.path());
  const std::size_t before = live_temporary_count();
  // A failed create leaves no entry in the table.
  EXPECT_FALSE(AtomicFileAt::create(
                   fd.get(), [] { return "taken"; }, 3)
                   .has_value());
  EXPECT_EQ(live_temporary_count(), before) << "every name taken";
  {
    std::optional<AtomicFileAt> kept;
    {
      auto file = AtomicFileAt::create(fd.get(), numbered(), 1);
      ASSERT_TRUE(file.has_value());
      // After the move only one entry is live; the moved-from file leaving scope takes nothing
      // out.
      kept.emplace(std::move(*file));
    }
    EXPECT_EQ(live_temporary_count(), before + 1) << "moved, the first one dropped";
  }
  // The moved-to file, dropped without commit, leaves the table.
  EXPECT_EQ(live_temporary_count(), before) << "moved and dropped";
}

// step_name gives the words used in error messages.
TEST(AtomicFileAt, StepNamesAreTheMessagesWords) {
  EXPECT_EQ(step_name(Step::Create), "create temporary file");
  EXPECT_EQ(step_name(Step::FlushDirectory), "flush directory");
}

}  // namespace
}  // namespace vesk
