#include "support/fs/stop_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/fs/atomic_file.hpp"
#include "support/fs/atomic_file_at.hpp"
#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;

UniqueFd open_dir(const fs::path& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Names from `names` in turn, the last one again and again.
TempNamer named(std::vector<fs::path> names) {
  auto next = std::make_shared<std::size_t>(0);
  return [names, next] { return names[std::min((*next)++, names.size() - 1)]; };
}

// In the process that the signal ends: temporaries of both kinds, one made after a name in
// its way, one made on another thread that still holds it, a committed file, and a
// temporary whose name another file has taken since (moved away, as a rename would). Then
// the signal, to the process.
[[noreturn]] void make_temporaries_and_stop(const fs::path& dir, int signal) {
  remove_temporaries_on_stop_signals();
  UniqueFd fd = open_dir(dir);
  auto at = AtomicFileAt::create(fd.get(), named({".in-the-way", ".at"}), 2);
  auto by_path = AtomicFile::create(dir / "index.json", named({dir / ".index.tmp"}), 1);
  auto committed = AtomicFileAt::create(fd.get(), named({".committed"}), 1);
  auto replaced = AtomicFileAt::create(fd.get(), named({".replaced"}), 1);
  if (!at || !by_path || !committed || !replaced || !committed->commit("done")) std::_Exit(2);
  fs::rename(dir / ".replaced", dir / "moved");
  testing::write_file(dir / ".replaced", "another's");
  std::promise<void> made;
  std::promise<void> never;
  std::thread holder([&] {
    auto held = AtomicFileAt::create(fd.get(), named({".thread"}), 1);
    made.set_value();
    never.get_future().wait();
  });
  made.get_future().wait();
  ::kill(::getpid(), signal);
  ::sleep(30);  // cut short by the signal, and not returned from unless it failed to end us
  std::_Exit(3);
}

// Each stop signal removes the process's live temporaries, whichever thread made them, and
// only them, and ends the process by that signal.
TEST(StopSignals, RemoveTheLiveTemporariesAndEndTheProcessBySignal) {
  for (int signal : kStopSignals) {
    testing::ScratchDir dir;
    testing::write_file(dir / ".in-the-way", "stale");
    EXPECT_EXIT(make_temporaries_and_stop(dir, signal), ::testing::KilledBySignal(signal), "")
        << signal;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{".in-the-way", ".replaced", "done", "moved"}))
        << signal;
    EXPECT_EQ(testing::slurp(dir / ".replaced"), "another's") << signal;
  }
}

// A stop signal ignored from the start, as under nohup, stays ignored.
TEST(StopSignals, AnIgnoredSignalStaysIgnored) {
  testing::ScratchDir dir;
  EXPECT_EXIT(
      {
        ::signal(SIGHUP, SIG_IGN);
        remove_temporaries_on_stop_signals();
        UniqueFd fd = open_dir(dir);
        auto file = AtomicFileAt::create(fd.get(), named({".kept"}), 1);
        ::raise(SIGHUP);
        std::_Exit(file ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(dir.names(), std::vector<std::string>{".kept"});
}

}  // namespace
}  // namespace vesk
