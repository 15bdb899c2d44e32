#include "support/fs/stop_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/fs/pending_file.hpp"
#include "support/fs/temporary_file.hpp"
#include "support/fs/write_all.hpp"
#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;

UniqueFd open_dir(const fs::path& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Names from `names` in turn, the last one again and again.
TemporaryName named(std::vector<std::string> names) {
  return [names](int attempt) {
    return names[std::min(static_cast<std::size_t>(attempt), names.size() - 1)];
  };
}

// In the process that the signal ends: temporaries made in a directory held open and in
// one named by its path, one made after a name in its way, one made on another thread that
// still holds it, a committed file, and a temporary whose name another file has taken
// since (moved away, as a rename would); a file made in place and written in part, over an
// earlier one, and one made in place and kept. Then the signal, to the process.
[[noreturn]] void make_temporaries_and_stop(const fs::path& dir, int signal) {
  remove_temporaries_on_stop_signals();
  UniqueFd fd = open_dir(dir);
  testing::write_file(dir / "in-part", "an earlier copy");
  auto in_part = PendingFile::create_at(fd.get(), "in-part");
  auto whole = PendingFile::create_at(fd.get(), "whole");
  if (!in_part || !whole || !write_all(in_part->fd(), as_bytes(std::string_view("half")))) {
    std::_Exit(2);
  }
  whole->keep();
  auto at = TemporaryFile::create_at(fd.get(), named({".in-the-way", ".at"}), 2);
  auto by_path = TemporaryFile::create(dir, named({".index.tmp"}), 1);
  auto committed = TemporaryFile::create_at(fd.get(), named({".committed"}), 1);
  auto replaced = TemporaryFile::create_at(fd.get(), named({".replaced"}), 1);
  if (!at || !by_path || !committed || !replaced || !committed->commit("done")) std::_Exit(2);
  fs::rename(dir / ".replaced", dir / "moved");
  testing::write_file(dir / ".replaced", "another's");
  std::promise<void> made;
  std::promise<void> never;
  std::thread holder([&] {
    auto held = TemporaryFile::create_at(fd.get(), named({".thread"}), 1);
    made.set_value();
    never.get_future().wait();
  });
  made.get_future().wait();
  ::kill(::getpid(), signal);
  ::sleep(30);  // cut short by the signal, and not returned from unless it failed to end us
  std::_Exit(3);
}

// Each stop signal removes the process's live temporaries and the files made in place not
// yet kept, whichever thread made them, and only them, and ends the process by that signal.
TEST(StopSignals, RemoveTheLiveTemporariesAndEndTheProcessBySignal) {
  for (int signal : kStopSignals) {
    testing::ScratchDir dir;
    testing::write_file(dir / ".in-the-way", "stale");
    EXPECT_EXIT(make_temporaries_and_stop(dir, signal), ::testing::KilledBySignal(signal), "")
        << signal;
    EXPECT_EQ(dir.names(),
              (std::vector<std::string>{".in-the-way", ".replaced", "done", "moved", "whole"}))
        << signal;
    EXPECT_EQ(testing::slurp(dir / ".replaced"), "another's") << signal;
  }
}

// In the process that the signal ends: many more temporaries than the table of live ones
// holds, each ended another way, then one that is held when the signal comes.
[[noreturn]] void end_many_then_stop(const fs::path& dir, int signal) {
  remove_temporaries_on_stop_signals();
  UniqueFd fd = open_dir(dir);
  const std::function<bool(TemporaryFile&)> ends[] = {
      [](TemporaryFile& file) { return file.commit("done").has_value(); },
      [](TemporaryFile&) { return true; },  // dropped
      [](TemporaryFile& file) { return file.seal().has_value(); },
      [](TemporaryFile& file) { return !file.commit("occupied").has_value(); },
      [](TemporaryFile& file) {
        TemporaryFile moved(std::move(file));
        return true;
      },
  };
  int made = 0;
  const TemporaryName numbered = [&](int) { return ".t." + std::to_string(made++); };
  for (int round = 0; round < 100; ++round) {
    for (const auto& end : ends) {
      auto file = TemporaryFile::create_at(fd.get(), numbered, 1);
      if (!file || !end(*file)) std::_Exit(2);
    }
    if (TemporaryFile::create_at(fd.get(), named({"done"}), 2)) std::_Exit(2);  // all taken
    auto kept = PendingFile::create_at(fd.get(), "kept");
    auto dropped = PendingFile::create_at(fd.get(), "dropped");
    if (!kept || !dropped) std::_Exit(2);
    kept->keep();
  }
  auto held = TemporaryFile::create_at(fd.get(), named({".held"}), 1);
  if (!held) std::_Exit(2);
  ::kill(::getpid(), signal);
  ::sleep(30);  // cut short by the signal, and not returned from unless it failed to end us
  std::_Exit(3);
}

// A temporary leaves the table however it ends (committed, dropped, sealed and dropped,
// failing to rename, moved, never made), and so does a file made in place, kept or
// dropped, so the table never fills up with files that are gone and the one held last is
// still removed.
TEST(StopSignals, RemoveATemporaryMadeAfterManyHaveEnded) {
  testing::ScratchDir dir;
  std::filesystem::create_directories(dir / "occupied/inside");
  EXPECT_EXIT(end_many_then_stop(dir, SIGTERM), ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"done", "kept", "occupied"}));
}

// A stop signal ignored from the start, as under nohup, stays ignored.
TEST(StopSignals, AnIgnoredSignalStaysIgnored) {
  testing::ScratchDir dir;
  EXPECT_EXIT(
      {
        ::signal(SIGHUP, SIG_IGN);
        remove_temporaries_on_stop_signals();
        UniqueFd fd = open_dir(dir);
        auto file = TemporaryFile::create_at(fd.get(), named({".kept"}), 1);
        ::raise(SIGHUP);
        std::_Exit(file ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(dir.names(), std::vector<std::string>{".kept"});
}

}  // namespace
}  // namespace vesk
