#include "support/fs/temporary_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/fs/write_all.hpp"
#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"
#include "testing/umask.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using Step = FsError::Step;

TemporaryName numbered() {
  return [](int attempt) { return ".t." + std::to_string(attempt); };
}

UniqueFd open_dir(const fs::path& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The final name is given only at the commit, as a store that names files by hash does;
// until then the target keeps its content. The directory is one the caller holds open (and
// may close once the file is made) or one named by its path.
TEST(TemporaryFile, WritesUnderATemporaryNameAndCommitsUnderTheFinalOne) {
  using Make = std::function<FsResult<TemporaryFile>(const fs::path&)>;
  const std::pair<const char*, Make> makers[] = {
      {"at a descriptor",
       [](const fs::path& dir) {
         return TemporaryFile::create_at(open_dir(dir).get(), numbered(), 4);
       }},
      {"at a path", [](const fs::path& dir) { return TemporaryFile::create(dir, numbered(), 4); }},
  };
  for (const auto& [how, make] : makers) {
    testing::ScratchDir dir;
    testing::write_file(dir / "blob", "old");
    auto file = make(dir.path());
    ASSERT_TRUE(file.has_value()) << how;
    EXPECT_EQ(file->name(), ".t.0") << how;
    ASSERT_TRUE(write_all(file->fd(), as_bytes(std::string_view("new"))).has_value());
    ASSERT_TRUE(file->seal().has_value()) << how;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{".t.0", "blob"})) << how;
    EXPECT_EQ(testing::slurp(dir / "blob"), "old") << how;
    ASSERT_TRUE(file->commit("blob").has_value()) << how;
    EXPECT_EQ(testing::slurp(dir / "blob"), "new") << how;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"blob"}) << how;
  }
}

// A name in the way, a link to a file elsewhere among them, is passed over and left as it
// is; the file takes the next free name.
TEST(TemporaryFile, TakesTheNextFreeNameAndLeavesWhatIsInTheWay) {
  testing::ScratchDir dir;
  testing::write_file(dir / ".t.0", "someone else's");
  testing::write_file(dir / "victim", "keep");
  fs::create_symlink(dir / "victim", dir / ".t.1");
  fs::create_symlink(dir / "nowhere", dir / ".t.2");
  auto file = TemporaryFile::create(dir.path(), numbered(), 4);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->name(), ".t.3");
  ASSERT_TRUE(write_all(file->fd(), as_bytes(std::string_view("x"))).has_value());
  ASSERT_TRUE(file->commit("f").has_value());
  EXPECT_EQ(testing::slurp(dir / "f"), "x");
  EXPECT_EQ(testing::slurp(dir / ".t.0"), "someone else's");
  EXPECT_EQ(testing::slurp(dir / "victim"), "keep");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{".t.0", ".t.1", ".t.2", "f", "victim"}));
}

// Each attempt asks the rule for one name, the first one even where the directory cannot
// be opened, so a rule that counts its names counts every attempt.
TEST(TemporaryFile, AsksTheRuleOnceForEachAttempt) {
  testing::ScratchDir dir;
  for (int n = 0; n < 3; ++n) testing::write_file(dir / (".t." + std::to_string(n)), "");
  struct Case {
    const char* what;
    fs::path directory;
    int attempts;
    bool made;
    int asked;
  };
  const Case cases[] = {
      {"three taken, the fourth free", dir.path(), 8, true, 4},
      {"all taken", dir.path(), 3, false, 3},
      {"a missing directory", dir / "missing", 8, false, 1},
  };
  for (const auto& c : cases) {
    int asked = 0;
    const TemporaryName counting = [&](int attempt) {
      ++asked;
      return ".t." + std::to_string(attempt);
    };
    auto file = TemporaryFile::create(c.directory, counting, c.attempts);
    EXPECT_EQ(file.has_value(), c.made) << c.what;
    EXPECT_EQ(asked, c.asked) << c.what;
  }
}

// Each failure names its step and leaves no temporary file behind.
TEST(TemporaryFile, AFailureNamesItsStepAndLeavesNoTemporary) {
  struct Case {
    const char* what;
    std::function<void(const testing::ScratchDir&)> arrange;
    std::string directory;
    TemporaryName name;
    Step step;
    int errnum;
  };
  const Case cases[] = {
      {"every name taken",
       [](const testing::ScratchDir& d) { testing::write_file(d / "taken", ""); }, ".",
       [](int) { return "taken"; }, Step::Create, EEXIST},
      {"a link at every name",
       [](const testing::ScratchDir& d) { fs::create_symlink("elsewhere", d / ".t.0"); }, ".",
       [](int) { return ".t.0"; }, Step::Create, EEXIST},
      {"a missing directory", [](const testing::ScratchDir&) {}, "missing", numbered(),
       Step::Create, ENOENT},
      {"renaming onto a directory",
       [](const testing::ScratchDir& d) { fs::create_directories(d / "blob/inside"); }, ".",
       numbered(), Step::Rename, EISDIR},
  };
  for (const auto& c : cases) {
    testing::ScratchDir dir;
    c.arrange(dir);
    const auto before = dir.names();
    auto failure = [&]() -> FsResult<void> {
      auto file = TemporaryFile::create(dir / c.directory, c.name, 3);
      if (!file) return std::unexpected(file.error());
      return file->commit("blob");
    }();
    ASSERT_FALSE(failure.has_value()) << c.what;
    EXPECT_EQ(failure.error(), FsError::system(c.errnum, c.step)) << c.what;
    EXPECT_EQ(dir.names(), before) << c.what;
    EXPECT_FALSE(fs::exists(dir / "elsewhere")) << c.what;
  }
}

// Whatever the caller's failure returns from, dropping the file removes it, written, sealed
// or moved first, and the target keeps its content.
TEST(TemporaryFile, AFileDroppedUncommittedIsRemoved) {
  const std::pair<const char*, std::function<void(TemporaryFile&)>> cases[] = {
      {"written", [](TemporaryFile&) {}},
      {"sealed", [](TemporaryFile& file) { ASSERT_TRUE(file.seal().has_value()); }},
      {"moved", [](TemporaryFile& file) { TemporaryFile moved(std::move(file)); }},
  };
  for (const auto& [what, end] : cases) {
    testing::ScratchDir dir;
    testing::write_file(dir / "f", "old");
    {
      auto file = TemporaryFile::create(dir.path(), numbered(), 1);
      ASSERT_TRUE(file.has_value()) << what;
      ASSERT_TRUE(write_all(file->fd(), as_bytes(std::string_view("half"))).has_value());
      end(*file);
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"f"}) << what;
    EXPECT_EQ(testing::slurp(dir / "f"), "old") << what;
  }
}

// The bits less the umask, or exactly the bits asked for; the target has them after the
// commit, whatever it had before.
TEST(TemporaryFile, TakesItsModeLessTheUmaskOrExactly) {
  struct Case {
    TemporaryMode mode;
    mode_t made;
  };
  const Case cases[] = {
      {{}, 0640}, {{0644}, 0640}, {{0644, true}, 0644}, {{0600, true}, 0600}, {{0755, true}, 0755},
  };
  testing::Umask umask(027);
  for (const auto& c : cases) {
    testing::ScratchDir dir;
    testing::write_file(dir / "f", "old", 0604);
    auto file = TemporaryFile::create(dir.path(), numbered(), 1, c.mode);
    ASSERT_TRUE(file.has_value()) << std::oct << c.mode.bits;
    EXPECT_EQ(testing::file_mode(dir / ".t.0"), c.made) << std::oct << c.mode.bits;
    ASSERT_TRUE(file->commit("f").has_value());
    EXPECT_EQ(testing::file_mode(dir / "f"), c.made) << std::oct << c.mode.bits;
  }
}

TEST(TemporaryFile, StepNamesAreTheMessagesWords) {
  EXPECT_EQ(step_name(Step::Create), "create a temporary file beside it");
  EXPECT_EQ(step_name(Step::Flush), "flush it to disk");
  EXPECT_EQ(step_name(Step::Rename), "move it into place");
  EXPECT_EQ(step_name(Step::FlushDirectory), "flush its directory to disk");
}

}  // namespace
}  // namespace vesk
