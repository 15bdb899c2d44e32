// The program as a user meets it: usage errors, help and version, the error report and
// what happens when standard output goes nowhere.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg_fixture.hpp"

namespace vesk::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kTopHelp =
    "Pack / sign / verify / inspect Vesk packages (.zpak)\n\nUsage: vesk-pkg <COMMAND>\n";

struct UsageCase {
  std::string name;
  std::vector<std::string> args;
  bool on_stdout;
  int status;
  std::string starts_with;
};

void PrintTo(const UsageCase& c, std::ostream* os) {
  *os << c.name;
}

class UsageTest : public PkgTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageTest, PrintsOnItsStreamAndExitsWithItsStatus) {
  const UsageCase& c = GetParam();
  ProgramRun r = pkg(c.args);
  EXPECT_EQ(r.exit_status, c.status);
  const std::string& shown = c.on_stdout ? r.out : r.err;
  const std::string& other = c.on_stdout ? r.err : r.out;
  EXPECT_THAT(shown, StartsWith(c.starts_with));
  EXPECT_EQ(other, "");
  if (c.status == 2 && !c.args.empty()) {
    EXPECT_THAT(shown, HasSubstr("\n\nFor more information, try '--help'.\n"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, UsageTest,
    ::testing::Values(
        UsageCase{"NoArgument", {}, false, 2, std::string(kTopHelp)},
        UsageCase{"Help", {"--help"}, true, 0, std::string(kTopHelp)},
        UsageCase{"Version", {"-V"}, true, 0, "vesk-pkg 0.1.0\n"},
        UsageCase{"HelpSubcommand",
                  {"help", "keygen"},
                  true,
                  0,
                  "Generate a publisher identity, written as the JSON --identity accepts "
                  "elsewhere; refuses to overwrite\n"},
        UsageCase{"MissingRequired",
                  {"keygen"},
                  false,
                  2,
                  "error: the following required arguments were not provided:\n  --out <OUT>\n"},
        UsageCase{"RepeatedOption",
                  {"pack", "--manifest", "m", "--payload", "p", "-o", "a", "--output", "b"},
                  false,
                  2,
                  "error: the argument '--output <OUTPUT>' cannot be used multiple times\n"},
        UsageCase{"UnknownSubcommand",
                  {"frobnicate"},
                  false,
                  2,
                  "error: unrecognized subcommand 'frobnicate'\n"},
        UsageCase{"SurplusPositional",
                  {"inspect", "a.zpak", "b.zpak"},
                  false,
                  2,
                  "error: unexpected argument 'b.zpak' found\n"},
        UsageCase{"ShortOutputOnlyForPack",
                  {"sign", "--identity", "i", "-o", "x", "f"},
                  false,
                  2,
                  "error: unexpected argument '-o' found\n"},
        UsageCase{"ValueMissing",
                  {"verify", "a.zpak", "--trusted-key"},
                  false,
                  2,
                  "error: a value is required for '--trusted-key <TRUSTED_KEY>' but none was "
                  "supplied\n"},
        UsageCase{"DryRunStillNeedsRegistry",
                  {"publish", "--dry-run", "a.zpak"},
                  false,
                  2,
                  "error: the following required arguments were not provided:\n"
                  "  --registry <REGISTRY>\n"}),
    [](const auto& info) { return info.param.name; });

TEST_F(PkgTest, UsageLineNamesTheProgramAsInvokedAndVersionTheDeclaredName) {
  std::filesystem::create_symlink(pkg_program(), dir / "other-tool");
  const std::string other = (dir / "other-tool").string();
  ProgramRun help = run_program(other, {"--help"});
  EXPECT_THAT(help.out, HasSubstr("\nUsage: other-tool <COMMAND>\n"));
  ProgramRun version = run_program(other, {"--version"});
  EXPECT_EQ(version.out, "vesk-pkg 0.1.0\n");
}

TEST_F(PkgTest, ErrorWithOneSystemCausePrintsTheReport) {
  ProgramRun r = pkg({"inspect", "missing.zpak"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: stat missing.zpak\n"
            "\n"
            "Caused by:\n"
            "    No such file or directory (os error 2)\n");
}

TEST_F(PkgTest, PlainErrorHasNoCauseSection) {
  make_hello_app();
  pack();
  keygen("other.json");
  ProgramRun r = pkg({"sign", "--identity", "other.json", "app.zpak"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: identity does not match the package's publisher"));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Caused by")));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

TEST_F(PkgTest, PathsThatAreNotUtf8PrintWithReplacementCharacters) {
  ProgramRun r = pkg({"inspect", "bad\xff.zpak"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: stat bad\xEF\xBF\xBD.zpak\n"));
}

TEST_F(PkgTest, ClosedStandardOutputAbortsAtTheFirstLine) {
  make_hello_app();
  pack();
  RunOptions closed;
  closed.stdout_closed_pipe = true;
  ProgramRun r = pkg({"inspect", "app.zpak"}, closed);
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_THAT(r.err, HasSubstr("stdout"));
  EXPECT_THAT(r.err, HasSubstr("(os error 32)"));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Error:")));
}

}  // namespace
}  // namespace vesk::testing
