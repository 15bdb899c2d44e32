// The program under a bound on its address space: a huge bundle.toml ends a verify with its
// one short failure line, never a signal, and needs little more memory than the file.
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>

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

}  // namespace
}  // namespace vesk
