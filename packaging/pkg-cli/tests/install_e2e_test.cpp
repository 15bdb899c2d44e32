// The build installed into a prefix of its own: the two programs under bin/,
// which run from there with nothing of ours beside them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/program_run.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Every file below `root`, relative to it, sorted.
std::vector<std::string> files_below(const fs::path& root) {
  std::vector<std::string> files;
  // An absent prefix lists nothing, so the check below fails by showing an empty list rather than
  // by the iterator throwing.
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Directories are left out; ElementsAre then demands exactly these two files, so anything else
    // installed fails the test.
    if (!entry.is_directory()) files.push_back(entry.path().lexically_relative(root).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class InstallE2e : public ::testing::Test {
 protected:
  // Run by their path under the prefix, with the scratch directory as the working directory, so
  // relative names like id.json and reg land there.
  ProgramRun installed(const std::string& program, const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = dir.path();
    return run_program((prefix / "bin" / program).string(), args, options);
  }

  ScratchDir dir;
  fs::path prefix = dir / "prefix";
};

// One test runs the install: each run rewrites the build's install manifest.
TEST_F(InstallE2e, BothProgramsRunFromThePrefixAlone) {
  ProgramRun install =
      run_program(VESK_CMAKE_COMMAND, {"--install", VESK_BINARY_DIR, "--prefix", prefix.string()});
  ASSERT_EQ(install.exit_status, 0) << install.out << install.err;
  EXPECT_THAT(files_below(prefix), ElementsAre("bin/vesk-pkg", "bin/vesk-runtime-bundle"));

  const std::string example = std::string(VESK_SOURCE_DIR) + "/examples/hello";
  ProgramRun keygen = installed("vesk-pkg", {"keygen", "--out", "id.json"});
  ASSERT_EQ(keygen.exit_status, 0) << keygen.err;
  // keygen's first output line is the public key, passed to verify below as the trusted key.
  std::string key = keygen.out.substr(0, keygen.out.find('\n'));
  ProgramRun pack =
      installed("vesk-pkg", {"pack", "--manifest", example + "/manifest.toml", "--payload",
                             example + "/payload", "--identity", "id.json", "-o", "hello.zpak"});
  ASSERT_EQ(pack.exit_status, 0) << pack.err;
  ProgramRun verify = installed("vesk-pkg", {"verify", "--trusted-key", key, "hello.zpak"});
  EXPECT_EQ(verify.exit_status, 0) << verify.err;
  // The whole chain of keygen, pack, verify and publish runs from the installed program alone,
  // against the example from the source tree.
  ProgramRun publish = installed(
      "vesk-pkg", {"publish", "--registry", "reg", "--identity", "id.json", "hello.zpak"});
  EXPECT_EQ(publish.exit_status, 0) << publish.err;
  EXPECT_TRUE(fs::is_regular_file(dir / "reg" / "index.json"));

  ProgramRun help = installed("vesk-runtime-bundle", {"--help"});
  EXPECT_EQ(help.exit_status, 0) << help.err;
  // The leading newline pins the usage line to the start of a line.
  EXPECT_THAT(help.out, HasSubstr("\nUsage: vesk-runtime-bundle <COMMAND>\n"));
}

}  // namespace
}  // namespace vesk::testing
