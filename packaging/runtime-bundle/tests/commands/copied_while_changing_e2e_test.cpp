// build while its sources or its output directory change under it: the root hash it
// prints and the bundle.toml it writes describe the copies it wrote, hashed in the same
// read as they were written. A build may fail; one that exits 0 is true to what it wrote.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"
#include "testing/in_place_rewriter.hpp"
#include "testing/program_run.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

// An extra object large enough that the copies of builds at once overlap.
constexpr std::size_t kIncludeSize = 32 << 20;
// One large enough that its copy spans many reads and writes.
constexpr std::size_t kRewrittenSize = 8 << 20;

class BuildWhileChanging : public ::testing::Test {
 protected:
  void SetUp() override { write_file(work() + "/host/etc/ld.so.cache", "cache"); }

  std::string work() const { return tmp.path().string(); }

  // A build of the host tree and libbig.so, then each of `more`, into `out`.
  ProgramRun build(const std::string& out, const std::vector<std::string>& more = {}) const {
    std::vector<std::string> args{"build", "--version", "1",      "--out",     out,        "--from",
                                  "host",  "--arch",    "x86_64", "--include", "libbig.so"};
    for (const std::string& include : more) {
      args.push_back("--include");
      args.push_back(include);
    }
    return run_program(VESK_RUNTIME_BUNDLE_PROGRAM, args,
                       {.argv0 = "vesk-runtime-bundle",
                        .env = std::vector<std::string>{"SOURCE_DATE_EPOCH=1700000000"},
                        .cwd = work()});
  }

  // The root hash on a successful build's summary.
  static std::string root_hash_of(const ProgramRun& r) {
    const std::string label = "  root-hash: blake3:";
    const auto at = r.out.find(label);
    return at == std::string::npos ? "" : r.out.substr(at + label.size(), 64);
  }

  // The root hash of a build, alone, of libbig.so holding `content` and of `more`.
  std::string solo_root_hash(const std::string& content,
                             const std::vector<std::string>& more = {}) {
    write_file(work() + "/libbig.so", content);
    ProgramRun r = build("solo", more);
    EXPECT_EQ(r.status(), 0) << r.err;
    return root_hash_of(r);
  }

  ScratchDir tmp;
};

// Builds at once into one directory replace each other's copies; each that succeeds prints
// the root hash of the files it copied, which a build alone prints too.
TEST_F(BuildWhileChanging, BuildsAtOnceIntoOneDirectoryEachPrintTheirOwnRootHash) {
  const std::string expected = solo_root_hash(std::string(kIncludeSize, 'x'));
  for (int round = 0; round < 4; ++round) {
    std::vector<ProgramRun> runs(6);
    std::vector<std::thread> builds;
    for (auto& run : runs) builds.emplace_back([&] { run = build("shared"); });
    for (auto& b : builds) b.join();
    for (const ProgramRun& r : runs) {
      if (r.status() != 0) continue;
      EXPECT_EQ(root_hash_of(r), expected) << "round " << round;
    }
  }
}

// The same at the one moment that matters: another build's copy, half written, takes the
// name of this build's copy as soon as this one has closed it, while this one still copies
// its other files. The root hash printed is that of what this build wrote.
TEST_F(BuildWhileChanging, ACopyReplacedByAnotherBuildsIsListedAsItWasWritten) {
  const std::string content(kIncludeSize, 'x');
  write_file(work() + "/libslow.so", content);
  const std::string expected = solo_root_hash(content, {"libslow.so"});
  write_file(work() + "/half", content.substr(0, content.size() / 2));
  make_dirs(work() + "/shared/lib");
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(::inotify_add_watch(watch, (work() + "/shared/lib").c_str(), IN_CLOSE_WRITE), 0);
  std::atomic<bool> built = false;
  std::thread other_build([&] {
    alignas(inotify_event) char buffer[4096];
    while (!built) {
      pollfd ready{watch, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      const ssize_t n = ::read(watch, buffer, sizeof buffer);
      for (char* at = buffer; at < buffer + std::max<ssize_t>(n, 0);) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0 && std::string(event->name) == "libbig.so") {
          EXPECT_EQ(
              ::rename((work() + "/half").c_str(), (work() + "/shared/lib/libbig.so").c_str()), 0);
          return;
        }
        at += sizeof(inotify_event) + event->len;
      }
    }
  });
  ProgramRun r = build("shared", {"libslow.so"});
  built = true;
  other_build.join();
  ::close(watch);
  ASSERT_EQ(r.status(), 0) << r.err;
  EXPECT_EQ(slurp(work() + "/shared/lib/libbig.so").size(), content.size() / 2);
  EXPECT_EQ(root_hash_of(r), expected);
}

// A source rewritten in place while it is copied (same length, its modification time put
// back): a build that succeeds copied one whole version, and lists it.
TEST_F(BuildWhileChanging, ASourceRewrittenInPlaceIsNeverCopiedTorn) {
  const std::vector<std::string> versions{std::string(kRewrittenSize, 'a'),
                                          std::string(kRewrittenSize, 'b')};
  const std::vector<std::string> roots{solo_root_hash(versions[0]), solo_root_hash(versions[1])};
  InPlaceRewriter rewriter(work() + "/libbig.so", versions, InPlaceRewriter::When::EachOpening);
  for (int run = 0; run < 20; ++run) {
    std::filesystem::remove_all(work() + "/bundle");
    ProgramRun r = build("bundle");
    if (r.status() != 0) {
      EXPECT_EQ(
          r.err,
          "vesk-runtime-bundle build: i/o: the source libbig.so changed while it was copied\n");
      continue;
    }
    const std::string copy = slurp(work() + "/bundle/lib/libbig.so");
    EXPECT_TRUE(copy == versions[0] || copy == versions[1]) << "run " << run << ": a torn copy";
    const std::string root = root_hash_of(r);
    EXPECT_TRUE(root == roots[0] || root == roots[1]) << "run " << run << ": " << root;
  }
}

}  // namespace
}  // namespace vesk
