// sign's temporary file: a leftover in its way does not block it, a stop signal (or two at
// once on two threads) leaves none behind and the old file as it was, and the new file
// keeps the old one's mode.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "pkg_fixture.hpp"
#include "testing/b3sum.hpp"
#include "testing/preloaded.hpp"

namespace vesk::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class SignTemporaryTest : public PkgTest {
 protected:
  void SetUp() override {
    make_hello_app();
    keygen();
    pack("app.zpak", "identity.json");
  }

  ProgramRun sign(RunOptions options = {}) {
    return pkg({"sign", "--identity", "identity.json", "app.zpak"}, std::move(options));
  }
};

// The file signed keeps its permission bits exactly, whatever the umask would take from a
// new file; a packed file is made as any new file is.
TEST_F(SignTemporaryTest, SignKeepsTheModeOfTheFile) {
  const std::pair<unsigned, int> cases[] = {{0600, 022}, {0640, 022}, {0664, 022}, {0644, 077}};
  for (const auto& [mode, umask] : cases) {
    fs::permissions(dir / "app.zpak", static_cast<fs::perms>(mode));
    RunOptions options;
    options.umask = umask;
    ProgramRun r = sign(options);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(file_mode(dir / "app.zpak"), mode) << fmt::format("{:o} under {:03o}", mode, umask);
  }
  RunOptions options;
  options.umask = 027;
  ASSERT_EQ(pkg({"pack", "--manifest", "manifest.toml", "--payload", "payload", "--output",
                 "packed.zpak", "--identity", "identity.json"},
                options)
                .exit_status,
            0);
  EXPECT_EQ(file_mode(dir / "packed.zpak"), 0640u);
}

// In a PID namespace every run has the same pid, so a leftover of one killed outright
// takes the temporary's name of every later run: it is passed over and left as it was.
TEST_F(SignTemporaryTest, ALeftoverInAPidNamespaceDoesNotBlockSign) {
  if (::geteuid() != 0) GTEST_SKIP() << "a PID namespace needs root";
  const std::vector<std::string> unshare{"-p", "-f", "--mount-proc"};
  std::vector<std::string> probe = unshare;
  probe.push_back("true");
  if (run_program("/usr/bin/unshare", probe).exit_status != 0) {
    GTEST_SKIP() << "unshare cannot make a PID namespace here";
  }
  write_file(dir / "app.zpak.tmp.1", "left by a run killed outright");
  const std::string before = slurp(dir / "app.zpak");
  std::vector<std::string> args = unshare;
  args.insert(args.end(), {pkg_program(), "sign", "--identity", "identity.json", "app.zpak"});
  RunOptions options;
  options.cwd = dir.path();
  ProgramRun r = run_program("/usr/bin/unshare", args, options);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("re-signed "));
  EXPECT_EQ(slurp(dir / "app.zpak"), before);
  EXPECT_EQ(slurp(dir / "app.zpak.tmp.1"), "left by a run killed outright");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"app.zpak", "app.zpak.tmp.1", "identity.json",
                                                   "manifest.toml", "payload"}));
}

// A package large enough that signing it takes a while, made once for the tests below.
class SignStopTest : public ::testing::Test {
 protected:
  static constexpr int kPayloadFiles = 5;
  static constexpr std::size_t kFileSize = std::size_t{50} << 20;

  static void SetUpTestSuite() {
    scratch_ = std::make_unique<ScratchDir>();
    const ScratchDir& dir = *scratch_;
    ASSERT_EQ(run_in(dir, {"keygen", "--out", "identity.json"}).exit_status, 0);
    write_file(dir / "manifest.toml", manifest_text("service", std::nullopt));
    for (int n = 0; n < kPayloadFiles; ++n)
      write_payload_file(dir / "payload" / fmt::format("part{}", n), n);
    ProgramRun packed = run_in(dir, {"pack", "--manifest", "manifest.toml", "--payload", "payload",
                                     "--output", "big.zpak", "--identity", "identity.json"});
    ASSERT_EQ(packed.exit_status, 0) << packed.err;
    fs::remove_all(dir / "payload");
  }
  static void TearDownTestSuite() { scratch_.reset(); }

  static ProgramRun run_in(const ScratchDir& dir, const std::vector<std::string>& args,
                           RunOptions options = {}) {
    options.cwd = dir.path();
    return run_program(pkg_program(), args, options);
  }

  // Bytes that differ from file to file and from place to place, so no two blobs are one.
  static void write_payload_file(const fs::path& path, int n) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> words(std::size_t{1} << 17);
    for (std::size_t at = 0; at < kFileSize / 8; at += words.size()) {
      for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = (at + i) * 0x9E3779B97F4A7C15u ^ static_cast<std::uint64_t>(n) << 56;
      out.write(reinterpret_cast<const char*>(words.data()),
                static_cast<std::streamsize>(words.size() * sizeof words[0]));
    }
  }

  static std::unique_ptr<ScratchDir> scratch_;
};

std::unique_ptr<ScratchDir> SignStopTest::scratch_;

bool has_ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// The size of the temporary file beside the package, when there is one.
std::optional<std::uintmax_t> temporary_size(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.path().filename().string().starts_with("big.zpak.tmp.")) continue;
    std::error_code error;
    const std::uintmax_t size = fs::file_size(entry.path(), error);
    if (!error) return size;
  }
  return std::nullopt;
}

// The size of the file at `path`, when there is one.
std::optional<std::uintmax_t> size_of(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return std::nullopt;
  return size;
}

// Waits until the file that `size` measures holds at least `bytes` while `pid` runs; false
// when the program ends first.
bool await_size(const std::function<std::optional<std::uintmax_t>()>& size, pid_t pid,
                std::uintmax_t bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    if (auto now = size(); now && *now >= bytes) return true;
    if (has_ended(pid) || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Waits until the temporary file of the sign `pid` runs holds at least `bytes`; false when
// the program ends first.
bool await_temporary(const fs::path& dir, pid_t pid, std::uintmax_t bytes) {
  return await_size([&] { return temporary_size(dir); }, pid, bytes);
}

struct StopRound {
  int signal;
  double copied;  // the share of the old file copied into the temporary when it comes
};

// A stop signal at any moment of a sign leaves no temporary file, the old file as it was
// (the same file, the same bytes), and the signal as the exit status. The moments are
// those of the temporary: just made, half the old file copied into it, all of it (the new
// file is then checked and flushed before it is renamed).
TEST_F(SignStopTest, AStopSignalLeavesNoTemporaryAndTheFileAsItWas) {
  const ScratchDir& dir = *scratch_;
  const std::vector<std::string> sign{"sign", "--identity", "identity.json", "big.zpak"};
  const std::string digest = b3sum(dir / "big.zpak");
  const std::uintmax_t size = fs::file_size(dir / "big.zpak");
  const StopRound rounds[] = {
      {SIGINT, 0.0},  {SIGINT, 0.5}, {SIGINT, 1.0}, {SIGTERM, 0.0}, {SIGTERM, 0.5},
      {SIGTERM, 1.0}, {SIGHUP, 0.0}, {SIGHUP, 0.5}, {SIGHUP, 1.0},
  };
  for (const StopRound& round : rounds) {
    const std::string what =
        fmt::format("{} at {:.0f}% copied", strsignal(round.signal), round.copied * 100);
    struct stat before {};
    ASSERT_EQ(::stat((dir / "big.zpak").c_str(), &before), 0);
    bool sent = false;
    RunOptions options;
    options.while_running = [&](pid_t pid) {
      const auto bytes = static_cast<std::uintmax_t>(static_cast<double>(size) * round.copied);
      if (await_temporary(dir, pid, bytes)) sent = ::kill(pid, round.signal) == 0;
    };
    ProgramRun r = run_in(dir, sign, options);
    ASSERT_TRUE(sent) << what << ": " << r.err;
    EXPECT_EQ(r.signal, round.signal) << what << ": " << r.err;
    EXPECT_EQ(r.err, "") << what;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"big.zpak", "identity.json", "manifest.toml"}))
        << what;
    struct stat after {};
    ASSERT_EQ(::stat((dir / "big.zpak").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << what;
    EXPECT_EQ(b3sum(dir / "big.zpak"), digest) << what;
  }
}

// A stop signal while unpack writes a payload file (just made, half written) removes that
// file, as a failure would, and ends the command by the signal: the files written whole
// before it stay whole, and no manifest copy is written.
TEST_F(SignStopTest, AStopSignalDuringUnpackLeavesNoFileInPart) {
  const ScratchDir& dir = *scratch_;
  const std::vector<std::string> unpack{"unpack", "--dest", "out", "big.zpak"};
  const StopRound rounds[] = {
      {SIGINT, 0.0}, {SIGINT, 0.5}, {SIGTERM, 0.0}, {SIGTERM, 0.5}, {SIGHUP, 0.0}, {SIGHUP, 0.5},
  };
  for (const StopRound& round : rounds) {
    const std::string what =
        fmt::format("{} at {:.0f}% written", strsignal(round.signal), round.copied * 100);
    fs::remove_all(dir / "out");
    bool sent = false;
    RunOptions options;
    options.while_running = [&](pid_t pid) {
      const auto bytes = static_cast<std::uintmax_t>(static_cast<double>(kFileSize) * round.copied);
      if (await_size([&] { return size_of(dir / "out/part1"); }, pid, bytes)) {
        sent = ::kill(pid, round.signal) == 0;
      }
    };
    ProgramRun r = run_in(dir, unpack, options);
    ASSERT_TRUE(sent) << what << ": " << r.err;
    EXPECT_EQ(r.signal, round.signal) << what << ": " << r.err;
    EXPECT_EQ(r.err, "") << what;
    EXPECT_TRUE(fs::exists(dir / "out/part0")) << what;
    for (const auto& entry : fs::directory_iterator(dir / "out")) {
      EXPECT_EQ(entry.path().filename().string().substr(0, 4), "part") << what;
      EXPECT_EQ(size_of(entry.path()), kFileSize) << what << ": " << entry.path();
    }
  }
  fs::remove_all(dir / "out");
}

// The threads of a running process, by thread id.
std::vector<pid_t> threads_of(pid_t pid) {
  std::vector<pid_t> threads;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fmt::format("/proc/{}/task", pid), error))
    threads.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  std::sort(threads.begin(), threads.end());
  return threads;
}

// Two of the process's threads, workers where it has two: each gets a signal of its own.
std::optional<std::pair<pid_t, pid_t>> two_threads_of(pid_t pid) {
  std::vector<pid_t> threads = threads_of(pid);
  if (threads.size() > 2) std::erase(threads, pid);
  if (threads.size() < 2) return std::nullopt;
  return std::pair{threads[0], threads[1]};
}

struct TwoThreadRound {
  int first;   // to one thread
  int second;  // to another, right after
};

// Two stop signals at once, each to a thread of its own, while each removal of a temporary
// takes a while: the handler that comes second finds the temporary being removed by the
// first, and the process still ends only once it is gone, by one of the two signals, with
// the old file as it was.
TEST_F(SignStopTest, StopSignalsOnTwoThreadsLeaveNoTemporary) {
  const ScratchDir& dir = *scratch_;
  const std::vector<std::string> sign{"sign", "--identity", "identity.json", "big.zpak"};
  const std::string digest = b3sum(dir / "big.zpak");
  const TwoThreadRound rounds[] = {{SIGINT, SIGTERM}, {SIGTERM, SIGHUP}, {SIGINT, SIGINT}};
  for (const TwoThreadRound& round : rounds) {
    const std::string what =
        fmt::format("{} and {}", strsignal(round.first), strsignal(round.second));
    bool sent = false;
    RunOptions options;
    options.env = environment_with_slow_temporary_removal();
    options.while_running = [&](pid_t pid) {
      if (!await_temporary(dir, pid, 0)) return;
      const auto threads = two_threads_of(pid);
      sent = threads && ::tgkill(pid, threads->first, round.first) == 0 &&
             ::tgkill(pid, threads->second, round.second) == 0;
    };
    ProgramRun r = run_in(dir, sign, options);
    ASSERT_TRUE(sent) << what << ": " << r.err;
    EXPECT_TRUE(r.signal == round.first || r.signal == round.second) << what << ": " << r.signal;
    EXPECT_EQ(r.err, "") << what;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"big.zpak", "identity.json", "manifest.toml"}))
        << what;
    EXPECT_EQ(b3sum(dir / "big.zpak"), digest) << what;
    // A temporary left behind would be taken for the next round's.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().filename().string().starts_with("big.zpak.tmp.")) fs::remove(entry);
    }
  }
}

}  // namespace
}  // namespace vesk::testing
