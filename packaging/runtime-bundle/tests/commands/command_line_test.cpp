/*
 * Tests parse_bundle_command_line and to_bundle_tool_cli. It covers help texts with their streams
 * and exit statuses, the values each command carries after parsing, and the exact usage errors.
 * run prepends a program path so each case reads as a full argv. parsed extracts one command type
 * from an accepted result. The usage_cases helpers compare whole tables of outcomes or errors.
 */
#include "runtime_bundle/commands/command_line.hpp"

#include <gtest/gtest.h>

#include "testing/usage_cases.hpp"

namespace vesk {
namespace {

using cli::Stream;
using cli::UsageOutcome;
using Path = std::filesystem::path;

std::expected<BundleToolCli, UsageOutcome> run(std::vector<std::string> words) {
  // argv[0] is a full path, yet usages print only vesk-runtime-bundle, so the program's name is
  // taken from its base name.
  words.insert(words.begin(), "/usr/bin/vesk-runtime-bundle");
  return parse_bundle_command_line(words);
}

// Returns a default T when the line was not accepted or parsed to another command, so the caller's
// checks still run on that value.
template <class T>
T parsed(std::vector<std::string> words) {
  auto result = testing::accepted(run(std::move(words)));
  if (!result) return T{};
  // Key subcommands sit one level down, in BundleCommand::Key's own variant, and need a second
  // get_if.
  if constexpr (std::is_same_v<T, KeyCommand::Generate> || std::is_same_v<T, KeyCommand::Pubkey>) {
    const auto* key = std::get_if<BundleCommand::Key>(&result->command.value);
    const T* command = key == nullptr ? nullptr : std::get_if<T>(&key->value);
    if (command != nullptr) return *command;
  } else {
    if (const T* command = std::get_if<T>(&result->command.value)) return *command;
  }
  ADD_FAILURE() << "another command";
  return T{};
}

using testing::usage_error;
using testing::UsageCase;

// Printed on stdout with status 0 for help requests, and on stderr with status 2 when no command
// is given.
const std::string kTopHelp =
    "Produce and verify Vesk runtime bundles.\n"
    "\n"
    "Usage: vesk-runtime-bundle <COMMAND>\n"
    "\n"
    "Commands:\n"
    "  build   Copy the minimal loader + libc set from the host into a content-addressed bundle "
    "directory\n"
    "  verify  Verify an existing bundle by recomputing hashes (and, when signed, checking the "
    "signature)\n"
    "  path    Print the resolved bundle path for a given version\n"
    "  key     Signing-key utilities\n"
    "  help    Print this message or the help of the given subcommand(s)\n"
    "\n"
    "Options:\n"
    "  -h, --help  Print help\n";

const std::string kKeyHelp =
    "Signing-key utilities\n"
    "\n"
    "Usage: vesk-runtime-bundle key <COMMAND>\n"
    "\n"
    "Commands:\n"
    "  generate  Write a fresh signing identity JSON file to `--out`\n"
    "  pubkey    Print the public key of an identity JSON file (hex)\n"
    "  help      Print this message or the help of the given subcommand(s)\n"
    "\n"
    "Options:\n"
    "  -h, --help  Print help\n";

const std::string kPubkeyHelp =
    "Print the public key of an identity JSON file (hex)\n"
    "\n"
    "Usage: vesk-runtime-bundle key pubkey --identity <IDENTITY>\n"
    "\n"
    "Options:\n"
    "      --identity <IDENTITY>\n"
    "  -h, --help                 Print help\n";

// Usage lines that the build and verify errors repeat after their messages.
const std::string kBuildUsage =
    "vesk-runtime-bundle build [OPTIONS] --version <VERSION> --out <OUT>";
const std::string kVerifyUsage = "vesk-runtime-bundle verify [OPTIONS] <DIR>";

TEST(BundleToolCommandLine, HelpRequestsAndMissingCommands) {
  // A bare command group prints the same help as its --help, but on stderr with status 2. Both
  // "help <cmd>" and "<cmd> help" reach nested subcommand help.
  const std::pair<std::vector<std::string>, UsageOutcome> cases[] = {
      {{}, {kTopHelp, Stream::Stderr, 2}},
      {{"--help"}, {kTopHelp, Stream::Stdout, 0}},
      {{"-h"}, {kTopHelp, Stream::Stdout, 0}},
      {{"help"}, {kTopHelp, Stream::Stdout, 0}},
      {{"key"}, {kKeyHelp, Stream::Stderr, 2}},
      {{"key", "--help"}, {kKeyHelp, Stream::Stdout, 0}},
      {{"help", "key"}, {kKeyHelp, Stream::Stdout, 0}},
      {{"help", "key", "pubkey"}, {kPubkeyHelp, Stream::Stdout, 0}},
      {{"key", "help", "pubkey"}, {kPubkeyHelp, Stream::Stdout, 0}},
      {{"key", "pubkey", "-h"}, {kPubkeyHelp, Stream::Stdout, 0}},
  };
  testing::expect_outcomes([](const auto& words) { return run(words); }, cases);
}

TEST(BundleToolCommandLine, BuildHelpListsArgumentsInOrder) {
  auto help = run({"build", "--help"});
  ASSERT_FALSE(help.has_value());
  EXPECT_EQ(help.error().stream, Stream::Stdout);
  EXPECT_EQ(help.error().exit_status, 0);
  const std::string& text = help.error().text;
  EXPECT_TRUE(
      text.starts_with("Copy the minimal loader + libc set from the host into a "
                       "content-addressed bundle directory\n\nUsage: " +
                       kBuildUsage +
                       "\n\nOptions:\n"
                       "      --version <VERSION>    Bundle version tag. "));
  // Each option must be found after the previous one, so the help lists them in a fixed order
  // ending with -h, --help.
  std::size_t last = 0;
  for (const char* option : {"--version <VERSION>", "--out <OUT>", "--from <FROM>", "--arch <ARCH>",
                             "--identity <IDENTITY>", "--include <PATH>", "-h, --help"}) {
    std::size_t at = text.find(option);
    ASSERT_NE(at, std::string::npos) << option;
    EXPECT_GT(at, last) << option;
    last = at;
  }
  // The long help also documents the identity file format and how versions are matched in package
  // manifests.
  EXPECT_NE(text.find("Format: `{ \"secret_key_hex\": \"<64-hex>\" }`."), std::string::npos);
  EXPECT_NE(text.find("match `runtime = \"vesk-runtime/<version>\"` in package manifests\n"),
            std::string::npos);
}

TEST(BundleToolCommandLine, EveryCommandWithItsValues) {
  // Both "--from=/root" and spaced values parse. Includes keep command-line order, b.so before
  // a.so, rather than being sorted.
  auto build = parsed<BundleCommand::Build>({"build", "--version", "1.0", "--out", "o",
                                             "--from=/root", "--arch", "aarch64", "--identity",
                                             "id.json", "--include", "b.so", "--include=a.so"});
  EXPECT_EQ(build.version, "1.0");
  EXPECT_EQ(build.out, Path("o"));
  EXPECT_EQ(build.from, Path("/root"));
  EXPECT_EQ(build.arch, "aarch64");
  EXPECT_EQ(build.identity, Path("id.json"));
  EXPECT_EQ(build.include, (std::vector<Path>{"b.so", "a.so"}));

  // Options may come in any order, and --version accepts an empty text. from, arch and identity
  // stay absent when not given.
  auto minimal = parsed<BundleCommand::Build>({"build", "--out", "o", "--version", ""});
  EXPECT_EQ(minimal.version, "");  // an empty text is a value
  EXPECT_FALSE(minimal.from || minimal.arch || minimal.identity);
  EXPECT_TRUE(minimal.include.empty());

  // The DIR positional may sit between options, and --require-signature is a bare flag.
  auto verify = parsed<BundleCommand::Verify>({"verify", "--require-publisher", "ab", "dir",
                                               "--require-signature", "--require-arch=x86_64"});
  EXPECT_EQ(verify.dir, Path("dir"));
  EXPECT_EQ(verify.require_publisher, "ab");
  EXPECT_TRUE(verify.require_signature);
  EXPECT_EQ(verify.require_arch, "x86_64");
  auto plain_verify = parsed<BundleCommand::Verify>({"verify", "dir"});
  EXPECT_FALSE(plain_verify.require_publisher || plain_verify.require_signature ||
               plain_verify.require_arch);

  auto path = parsed<BundleCommand::Path>({"path", "--version", "1.2", "--system"});
  EXPECT_EQ(path.version, "1.2");
  EXPECT_TRUE(path.system);
  EXPECT_FALSE(parsed<BundleCommand::Path>({"path", "--version", "1.2"}).system);

  // A path value keeps a non-UTF-8 byte as given, while text values such as --version and --arch
  // reject one.
  EXPECT_EQ(parsed<KeyCommand::Generate>({"key", "generate", "--out", "k\xff.json"}).out.native(),
            "k\xff.json");
  EXPECT_EQ(parsed<KeyCommand::Pubkey>({"key", "pubkey", "--identity", "k.json"}).identity,
            Path("k.json"));
}

TEST(BundleToolCommandLine, UsageErrors) {
  const std::string top = "vesk-runtime-bundle <COMMAND>";
  const std::string invalid_utf8 = "invalid UTF-8 was detected in one or more arguments";
  const std::string path_usage = "vesk-runtime-bundle path [OPTIONS] --version <VERSION>";
  // Each case gives the message, the usage line and an optional tip. An empty --out or
  // "--include=" counts as a missing value, though an empty --version does not. "-V" and "-o" are
  // unknown, and "--require-signature=1" gives a value to a flag. Close misspellings of a
  // subcommand get a "similar subcommand" tip.
  const UsageCase cases[] = {
      {{"build", "--version", "1"},
       "the following required arguments were not provided:\n  --out <OUT>",
       kBuildUsage},
      {{"build", "--version", "1", "--out", "a", "--out", "b"},
       "the argument '--out <OUT>' cannot be used multiple times",
       kBuildUsage},
      {{"build", "--version", "1", "--out", ""},
       "a value is required for '--out <OUT>' but none was supplied",
       kBuildUsage},
      {{"build", "--version", "1", "--out", "o", "--include="},
       "a value is required for '--include <PATH>' but none was supplied",
       kBuildUsage},
      {{"build", "--version", "\xff", "--out", "o"}, invalid_utf8, kBuildUsage},
      {{"build", "--version", "1", "--out", "o", "--arch", "\xff"}, invalid_utf8, kBuildUsage},
      {{"build", "-V"}, "unexpected argument '-V' found", kBuildUsage},
      {{"build", "--version", "1", "--out", "o", "extra"},
       "unexpected argument 'extra' found",
       kBuildUsage},
      {{"build", "-o", "x"}, "unexpected argument '-o' found", kBuildUsage},
      {{"verify"}, "the following required arguments were not provided:\n  <DIR>", kVerifyUsage},
      {{"verify", "d", "--require-signature=1"},
       "unexpected value '1' for '--require-signature' found; no more were expected",
       kVerifyUsage},
      {{"verify", "d", "--require-publisher", "\xc3"}, invalid_utf8, kVerifyUsage},
      {{"verify", "d", "--require-arch", "a", "--require-arch", "b"},
       "the argument '--require-arch <REQUIRE_ARCH>' cannot be used multiple times",
       kVerifyUsage},
      {{"verify", "--dir", "d"},
       "unexpected argument '--dir' found",
       kVerifyUsage,
       "to pass '--dir' as a value, use '-- --dir'"},
      {{"path", "1.2"}, "unexpected argument '1.2' found", path_usage},
      {{"path", "--system"},
       "the following required arguments were not provided:\n  --version <VERSION>",
       path_usage},
      {{"key", "pubkey", "k.json"},
       "unexpected argument 'k.json' found",
       "vesk-runtime-bundle key pubkey --identity <IDENTITY>"},
      {{"key", "generate"},
       "the following required arguments were not provided:\n  --out <OUT>",
       "vesk-runtime-bundle key generate --out <OUT>"},
      {{"key", "gen"},
       "unrecognized subcommand 'gen'",
       "vesk-runtime-bundle key <COMMAND>",
       "a similar subcommand exists: 'generate'"},
      {{"key", "pubky"},
       "unrecognized subcommand 'pubky'",
       "vesk-runtime-bundle key <COMMAND>",
       "a similar subcommand exists: 'pubkey'"},
      {{"--version"}, "unexpected argument '--version' found", top},
      {{"-V"}, "unexpected argument '-V' found", top},
      {{"bulid"}, "unrecognized subcommand 'bulid'", top, "a similar subcommand exists: 'build'"},
  };
  testing::expect_usage_errors([](const auto& words) { return run(words); }, cases);
}

TEST(BundleToolCommandLine, ConversionGuardsAgainstMissingValues) {
  // Hand-built Matches reach states the parser does not produce: a path command with no system
  // entry, and key with no subcommand.
  cli::Matches m;
  m.push_command("path");
  m.add_value("version", "1");
  // Both conversion errors carry the top-level usage line, whichever command was matched.
  EXPECT_EQ(to_bundle_tool_cli(m, "vesk-runtime-bundle").error(),
            usage_error("the following required argument was not provided: system",
                        "vesk-runtime-bundle <COMMAND>"));
  cli::Matches partial;
  partial.push_command("key");
  EXPECT_EQ(to_bundle_tool_cli(partial, "vesk-runtime-bundle").error(),
            usage_error("the subcommand 'key' wasn't recognized", "vesk-runtime-bundle <COMMAND>"));
}

}  // namespace
}  // namespace vesk
