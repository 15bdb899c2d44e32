// The program under a bound on its address space: a huge bundle.toml ends a verify with its
// one short failure line, never a signal, and needs little more memory than the file.
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/file_text.hpp"
#include "testing/program_run.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using testing::ProgramRun;
using ::testing::StartsWith;

constexpr rlim_t kMiB = rlim_t{1} << 20;
constexpr std::uintmax_t kManifestBytes = std::uintmax_t{128} << 20;

// The program without sanitizers, whose address space a limit can bound: the test command
// builds it beside the sanitized one.
std::optional<std::string> plain_program() {
  const char* path = std::getenv("VESK_PLAIN_BUNDLE");
  if (!path || !fs::exists(path)) return std::nullopt;
  return std::string(path);
}

class HugeManifest : public ::testing::Test {
 protected:
  // A bundle whose bundle.toml is a comment sign and then 128 MiB of NUL bytes, which no
  // comment may hold: one line, refused at its second byte.
  void SetUp() override {
    program = plain_program();
    if (!program) GTEST_SKIP() << "VESK_PLAIN_BUNDLE names no program built without sanitizers";
    testing::write_file(dir / "bundle/bundle.toml", "#");
    fs::resize_file(dir / "bundle/bundle.toml", 1 + kManifestBytes);
  }

  ProgramRun verify(rlim_t address_space) const {
    testing::RunOptions options;
    options.cwd = dir.path().string();
    options.limits = {{RLIMIT_AS, address_space}};
    return testing::run_program(*program, {"verify", "bundle"}, options);
  }

  static constexpr std::string_view kOutOfMemory =
      "vesk-runtime-bundle verify: i/o: Cannot allocate memory (os error 12)\n";
  static constexpr std::string_view kParseError =
      "vesk-runtime-bundle verify: bundle.toml parse error: TOML parse error at line 1, column 2\n";

  testing::ScratchDir dir;
  std::optional<std::string> program;
};

// However little memory there is, the command ends with status 1 and one failure: the
// shortage as one line, or the reader's report with its source line cut short.
TEST_F(HugeManifest, EndsWithItsFailureLineUnderAnyLimit) {
  for (rlim_t mib : {16, 32, 64, 128, 192, 256, 384, 512, 1024}) {
    ProgramRun r = verify(mib * kMiB);
    EXPECT_EQ(r.signal, 0) << mib << " MiB: " << r.err.substr(0, 200);
    EXPECT_EQ(r.exit_status, 1) << mib << " MiB";
    EXPECT_EQ(r.out, "");
    EXPECT_LT(r.err.size(), 2048u) << mib << " MiB";
    if (r.err != kOutOfMemory) {
      EXPECT_THAT(r.err, StartsWith(kParseError)) << mib << " MiB: " << r.err.substr(0, 200);
      EXPECT_THAT(r.err, ::testing::EndsWith("\ninvalid character in comment\n\n"));
    }
  }
}

// The file read whole and one copy of it, in the error that points into it, fit in three
// times its size, the program itself included.
TEST_F(HugeManifest, NeedsNoMoreThanThreeTimesItsSize) {
  ProgramRun r = verify(3 * kManifestBytes);
  EXPECT_EQ(r.signal, 0);
  EXPECT_THAT(r.err, StartsWith(kParseError)) << r.err.substr(0, 200);
}

// A build whose address space runs out while it copies: the loader, the C library and the
// loader cache of a small host tree, each a few hundred kilobytes.
class BuildWithLittleMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    program = plain_program();
    if (!program) GTEST_SKIP() << "VESK_PLAIN_BUNDLE names no program built without sanitizers";
    for (const auto& [path, bytes] : kSources) {
      testing::write_file(dir / "host" / path,
                          std::string(bytes, static_cast<char>('a' + bytes % 26)));
    }
  }

  ProgramRun build(const std::string& out, std::optional<rlim_t> address_space) const {
    testing::RunOptions options;
    options.cwd = dir.path().string();
    if (address_space) options.limits = {{RLIMIT_AS, *address_space}};
    return testing::run_program(
        *program, {"build", "--version", "1", "--out", out, "--from", "host", "--arch", "x86_64"},
        options);
  }

  // Each file under `out` that a build copies, and how many bytes it holds: none where the
  // build ended before it made `out`.
  std::map<std::string, std::uintmax_t> copies_in(const std::string& out) const {
    std::map<std::string, std::uintmax_t> sizes;
    if (!fs::exists(dir / out)) return sizes;
    for (const auto& entry : fs::recursive_directory_iterator(dir / out)) {
      if (entry.is_regular_file() && entry.path().filename() != "bundle.toml") {
        sizes[fs::relative(entry.path(), dir / out).string()] = entry.file_size();
      }
    }
    return sizes;
  }

  // The bundle path of each source and its size.
  static std::map<std::string, std::uintmax_t> whole_copies() {
    std::map<std::string, std::uintmax_t> sizes;
    for (const auto& [path, bytes] : kSources) {
      const std::string source = path;
      sizes[source == "etc/ld.so.cache" ? source : "lib/" + source] = bytes;
    }
    return sizes;
  }

  static constexpr std::pair<const char*, std::size_t> kSources[] = {
      {"lib64/ld-linux-x86-64.so.2", 300 << 10},
      {"lib/x86_64-linux-gnu/libc.so.6", 900 << 10},
      {"lib/x86_64-linux-gnu/libm.so.6", 500 << 10},
      {"etc/ld.so.cache", 40 << 10},
  };

  testing::ScratchDir dir;
  std::optional<std::string> program;
};

// Wherever memory runs out, the build ends with its one failure line, and each copy it
// leaves is whole: in a new bundle a copy it could not finish is not there, and over a
// bundle built before, a file it could not copy again is gone rather than emptied.
TEST_F(BuildWithLittleMemory, LeavesNoCopyItCouldNotFinish) {
  ProgramRun first = build("earlier", std::nullopt);
  ASSERT_EQ(first.status(), 0) << first.err;
  ASSERT_EQ(copies_in("earlier"), whole_copies());
  bool failed = false;
  for (rlim_t kib = 5000; kib <= 12000; kib += 250) {
    for (const std::string out : {"new", "over"}) {
      SCOPED_TRACE(out + " at " + std::to_string(kib) + " KiB");
      fs::remove_all(dir / out);
      if (out == "over") fs::copy(dir / "earlier", dir / out, fs::copy_options::recursive);
      ProgramRun r = build(out, kib << 10);
      // Too little for the system's loader to map the program: it never ran.
      if (r.status() == 127) continue;
      EXPECT_EQ(r.signal, 0) << r.err;
      if (r.status() != 0) {
        failed = true;
        EXPECT_EQ(r.status(), 1);
        EXPECT_THAT(r.err, StartsWith("vesk-runtime-bundle build: "));
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      }
      for (const auto& [path, size] : copies_in(out)) {
        EXPECT_EQ(size, whole_copies()[path]) << path;
      }
    }
  }
  EXPECT_TRUE(failed) << "no limit was low enough to fail the build";
}

// A start with scarcely room, from the least address space the system's loader can map
// the program in: the C++ runtime may not have had room for its reserve for exceptions,
// and still the build ends with its one failure line, never an abort.
TEST_F(BuildWithLittleMemory, AStartWithScarcelyRoomEndsWithItsFailureLine) {
  rlim_t kib = 4000;
  while (kib < 16000 && build("new", kib << 10).status() == 127) kib += 25;
  ASSERT_LT(kib, 16000u) << "the program never started";
  for (const rlim_t last = kib + 300; kib <= last; kib += 25) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    fs::remove_all(dir / "new");
    ProgramRun r = build("new", kib << 10);
    EXPECT_EQ(r.signal, 0) << r.err;
    if (r.status() == 0) continue;
    EXPECT_EQ(r.status(), 1);
    EXPECT_THAT(r.err, StartsWith("vesk-runtime-bundle build: "));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

}  // namespace
}  // namespace vesk
