/*
 * Tests the vesk-pkg command-line parser through parse_command_line, with the `run` helper
 * prepending argv[0]. It covers top-level help and version, per-subcommand help, the values each
 * subcommand collects, byte-exact paths, usage-error text, the conversion from raw matches to a
 * command, and subcommand order. Expected usage errors are built by `usage_error`, so each case
 * states only its message, usage line and optional tip. `parsed<T>` records a non-fatal failure
 * and yields a default-built T when parsing fails or picks another command, so one bad case does
 * not abort the rest.
 */
#include "pkg_cli/command_line.hpp"

#include <gtest/gtest.h>

#include "support/cli/help.hpp"

#include "../../support/cli/tests/usage_outcome_printer.hpp"

namespace vesk {
namespace {

using cli::Stream;
using cli::UsageOutcome;
using Path = std::filesystem::path;

// Puts the program path in front as argv[0]. The default path makes usage lines read 'vesk-pkg',
// since usage shows only the last path component.
std::expected<PackageToolCli, UsageOutcome> run(std::vector<std::string> words,
                                                std::string program = "/usr/bin/vesk-pkg") {
  words.insert(words.begin(), std::move(program));
  return parse_command_line(words);
}

template <class T>
T parsed(std::vector<std::string> words) {
  auto result = run(std::move(words));
  if (!result) {
    ADD_FAILURE() << result.error().text;
    return T{};
  }
  const T* command = std::get_if<T>(&result->command.value);
  if (command == nullptr) {
    // The variant index is printed so that a wrong command shows which alternative was parsed
    // instead.
    ADD_FAILURE() << "another command: " << result->command.value.index();
    return T{};
  }
  return *command;
}

// Builds the full text the parser prints for a usage error. For message m, usage u and no tip, it
// is the line "error: m", a blank line, "Usage: u", a blank line and the '--help' hint, sent to
// stderr with status 2. A tip adds an indented "tip:" line after the message.
UsageOutcome usage_error(std::string_view message, std::string_view usage_line,
                         std::string_view tip = {}) {
  std::string text = "error: " + std::string(message) + "\n";
  if (!tip.empty()) text += "\n  tip: " + std::string(tip) + "\n";
  text += "\nUsage: " + std::string(usage_line) + "\n\nFor more information, try '--help'.\n";
  return {text, Stream::Stderr, 2};
}

// Compared byte for byte, so the column padding and the em dash must match the parser's output
// exactly. Each command's description is one unwrapped line.
const std::string kTopHelp =
    "Pack / sign / verify / inspect Vesk packages (.zpak)\n"
    "\n"
    "Usage: vesk-pkg <COMMAND>\n"
    "\n"
    "Commands:\n"
    "  pack     Pack a payload directory + manifest into a .zpak, signing with a fresh identity "
    "unless --identity is passed\n"
    "  sign     Re-sign an existing .zpak with the given identity, writing the result back into "
    "the same file\n"
    "  verify   Verify a .zpak \u2014 checks every cryptographic invariant and reports the first "
    "one that breaks. By default the embedded publisher identity is trusted (so a self-signed "
    "package succeeds); pass --trusted-key to override\n"
    "  inspect  Print the manifest + payload tree of a .zpak\n"
    "  unpack   Extract the payload + a copy of the manifest into `dest`\n"
    "  publish  Publish a signed .zpak to a registry: sign an index entry, upload the blob to "
    "the registry's blob store, and emit the entry to the target registry\n"
    "  keygen   Generate a publisher identity, written as the JSON --identity accepts "
    "elsewhere; refuses to overwrite\n"
    "  entry    Print a signed registry entry for a .zpak \u2014 the JSON shape a registry's "
    "`/entries` serves. For a static-directory self-hosted registry, collect printed entries "
    "into an `entries` file and serve the directory over HTTP\n"
    "  help     Print this message or the help of the given subcommand(s)\n"
    "\n"
    "Options:\n"
    "  -h, --help     Print help\n"
    "  -V, --version  Print version\n";

const std::string kPackUsage =
    "vesk-pkg pack [OPTIONS] --manifest <MANIFEST> --payload <PAYLOAD> --output <OUTPUT>";
const std::string kPublishUsage = "vesk-pkg publish [OPTIONS] --registry <REGISTRY> <FILE>";

TEST(PackageToolCommandLine, HelpVersionAndTheBareProgram) {
  // Version and requested help go to stdout with status 0. No arguments at all prints the same
  // help to stderr with status 2, as a usage error does.
  const UsageOutcome version{"vesk-pkg 0.1.0\n", Stream::Stdout, 0};
  const std::pair<std::vector<std::string>, UsageOutcome> cases[] = {
      {{}, {kTopHelp, Stream::Stderr, 2}},
      {{"--help"}, {kTopHelp, Stream::Stdout, 0}},
      {{"-h"}, {kTopHelp, Stream::Stdout, 0}},
      {{"help"}, {kTopHelp, Stream::Stdout, 0}},
      {{"-V"}, version},
      {{"--version"}, version},
  };
  for (const auto& [words, outcome] : cases) {
    auto result = run(words);
    // Help and version come back on the error side, as usage outcomes carrying their own stream
    // and exit status.
    ASSERT_FALSE(result.has_value()) << testing::PrintToString(words);
    EXPECT_EQ(result.error(), outcome) << testing::PrintToString(words);
  }
}

TEST(PackageToolCommandLine, VersionNamesTheProgramUsageNamesTheFileInvoked) {
  // The version line names vesk-pkg whatever argv[0] is, while usage takes argv[0]'s last
  // component: '/tmp/renamed-tool' gives 'renamed-tool' and './pkg' gives 'pkg'.
  EXPECT_EQ(run({"-V"}, "/tmp/renamed-tool").error().text, "vesk-pkg 0.1.0\n");
  EXPECT_TRUE(run({}, "/tmp/renamed-tool").error().text.find("\nUsage: renamed-tool <COMMAND>\n") !=
              std::string::npos);
  EXPECT_EQ(run({"keygen"}, "./pkg").error(),
            usage_error("the following required arguments were not provided:\n  --out <OUT>",
                        "pkg keygen --out <OUT>"));
}

TEST(PackageToolCommandLine, SubcommandHelp) {
  const std::string keygen_help =
      "Generate a publisher identity, written as the JSON --identity accepts elsewhere; refuses "
      "to overwrite\n"
      "\n"
      "Usage: vesk-pkg keygen --out <OUT>\n"
      "\n"
      "Options:\n"
      "      --out <OUT>  Where to write the identity JSON\n"
      "  -h, --help       Print help\n";
  // Both routes to a subcommand's help give the same text, on stdout with status 0.
  EXPECT_EQ(run({"help", "keygen"}).error(), (UsageOutcome{keygen_help, Stream::Stdout, 0}));
  EXPECT_EQ(run({"keygen", "--help"}).error(), (UsageOutcome{keygen_help, Stream::Stdout, 0}));

  const std::string summary =
      "Publish a signed .zpak to a registry: sign an index entry, upload the blob to the "
      "registry's blob store, and emit the entry to the target registry";
  // -h prints the short help, whose last line points to '--help' for more. The exact spacing in
  // these searches checks that option lines are padded to one column.
  const std::string short_help = run({"publish", "-h"}).error().text;
  EXPECT_TRUE(short_help.starts_with(summary + "\n\nUsage: " + kPublishUsage + "\n"));
  EXPECT_TRUE(
      short_help.ends_with("  -h, --help                         Print help (see more "
                           "with '--help')\n"));
  EXPECT_NE(short_help.find("--registry-id <REGISTRY_ID>    `registry_id` stamped into a "
                            "freshly-created index [default: local]\n"),
            std::string::npos);
  EXPECT_NE(short_help.find("\n      --dry-run                      Build + sign"),
            std::string::npos);

  // --help adds a paragraph after the summary, which then ends with a period, and its last line
  // points back to '-h'. 'help publish' yields this long form, not the short one.
  const std::string long_help = run({"publish", "--help"}).error().text;
  EXPECT_TRUE(long_help.starts_with(
      summary +
      ".\n\n`--registry` is `file://`/local (self-hosted) or `https://`. `--dry-run` prints the "
      "signed entry + content hash without uploading.\n\nUsage: " +
      kPublishUsage + "\n"));
  EXPECT_TRUE(long_help.ends_with("Print help (see a summary with '-h')\n"));
  EXPECT_EQ(run({"help", "publish"}).error().text, long_help);

  const std::string pack_help = run({"pack", "-h"}).error().text;
  EXPECT_NE(pack_help.find("\n  -o, --output <OUTPUT>      Output .zpak path\n"),
            std::string::npos);
  EXPECT_TRUE(pack_help.ends_with("\n  -h, --help                 Print help\n"));
}

TEST(PackageToolCommandLine, EveryCommandWithItsValues) {
  // Covers the value forms the parser accepts: a separate word, '--name=value', and a short flag
  // with its value attached. For example, '-oo.zpak' gives output 'o.zpak'.
  auto pack = parsed<Command::Pack>(
      {"pack", "--manifest", "m.toml", "--payload=dir", "-o", "out.zpak", "--identity", "id"});
  EXPECT_EQ(pack.manifest, Path("m.toml"));
  EXPECT_EQ(pack.payload, Path("dir"));
  EXPECT_EQ(pack.output, Path("out.zpak"));
  EXPECT_EQ(pack.identity, Path("id"));
  EXPECT_FALSE(parsed<Command::Pack>({"pack", "--manifest", "m", "--payload", "p", "--output", "o"})
                   .identity);
  EXPECT_EQ(parsed<Command::Pack>({"pack", "--manifest=m", "--payload=p", "-oo.zpak"}).output,
            Path("o.zpak"));

  auto sign = parsed<Command::Sign>({"sign", "a.zpak", "--identity", "id.json"});
  EXPECT_EQ(sign.identity, Path("id.json"));
  EXPECT_EQ(sign.file, Path("a.zpak"));

  // Repeated --trusted-key values accumulate in order. Commas are not separators, so 'A,B' stays
  // one entry.
  auto verify = parsed<Command::Verify>({"verify", "--trusted-key", "A,B", "f", "--trusted-key=C"});
  EXPECT_EQ(verify.trusted_key, (std::vector<std::string>{"A,B", "C"}));
  EXPECT_EQ(verify.file, Path("f"));
  EXPECT_TRUE(parsed<Command::Verify>({"verify", "f"}).trusted_key.empty());

  EXPECT_EQ(parsed<Command::Inspect>({"inspect", "x.zpak"}).file, Path("x.zpak"));

  auto unpack = parsed<Command::Unpack>({"unpack", "--dest", "out", "x.zpak"});
  EXPECT_EQ(unpack.dest, Path("out"));
  EXPECT_EQ(unpack.file, Path("x.zpak"));

  auto publish = parsed<Command::Publish>({"publish", "--registry", "file:///r", "--identity", "id",
                                           "--registry-key", "rk", "--registry-id", "main",
                                           "--arch", "riscv64", "--dry-run", "--serve", "p.zpak"});
  EXPECT_EQ(publish.registry, "file:///r");
  EXPECT_EQ(publish.identity, Path("id"));
  EXPECT_EQ(publish.registry_key, Path("rk"));
  EXPECT_EQ(publish.registry_id, "main");
  EXPECT_EQ(publish.arch, "riscv64");  // checked by the command, not the parser
  EXPECT_TRUE(publish.dry_run);
  EXPECT_TRUE(publish.serve);
  EXPECT_EQ(publish.file, Path("p.zpak"));

  auto bare = parsed<Command::Publish>({"publish", "--registry", "r", "p.zpak"});
  // Defaults: registry_id falls back to 'local', the optional paths and arch stay empty, and both
  // flags stay false.
  EXPECT_EQ(bare.registry_id, "local");
  EXPECT_FALSE(bare.identity || bare.registry_key || bare.arch || bare.dry_run || bare.serve);
  // An explicitly empty --registry-id is kept as empty, unlike an empty <FILE>, which is a usage
  // error below.
  EXPECT_EQ(parsed<Command::Publish>({"publish", "--registry", "r", "--registry-id", "", "p"})
                .registry_id,
            "");

  EXPECT_EQ(parsed<Command::Keygen>({"keygen", "--out", "k.json"}).out, Path("k.json"));

  auto entry = parsed<Command::Entry>({"entry", "--url", "https://x/a.zpak", "a.zpak"});
  EXPECT_EQ(entry.url, "https://x/a.zpak");
  EXPECT_FALSE(entry.identity);
  EXPECT_EQ(entry.file, Path("a.zpak"));
}

TEST(PackageToolCommandLine, PathsAreTakenByteForByte) {
  // Path arguments keep non-UTF-8 bytes unchanged. String options such as --registry, --arch,
  // --trusted-key and --url reject such bytes with the invalid UTF-8 error.
  EXPECT_EQ(parsed<Command::Inspect>({"inspect", "bad\xff.zpak"}).file.native(), "bad\xff.zpak");
  EXPECT_EQ(parsed<Command::Unpack>({"unpack", "--dest", "d\xc3", "-"}).dest.native(), "d\xc3");
}

// One expected usage error. An empty tip means usage_error adds no tip line.
struct UsageCase {
  std::vector<std::string> words;
  std::string message;
  std::string usage;
  std::string tip = {};
};

TEST(PackageToolCommandLine, UsageErrors) {
  const std::string top = "vesk-pkg <COMMAND>";
  const std::string invalid_utf8 = "invalid UTF-8 was detected in one or more arguments";
  // '-o' followed by '--output' counts as one argument given twice. '--manifest=' with nothing
  // after it is a missing value. Misspelled options and subcommands get a 'similar' tip. '-o' for
  // unpack and '-V' for inspect get a tip to pass them after '--'. A stray option before any
  // subcommand is reported against the top-level usage without a tip.
  const UsageCase cases[] = {
      {{"pack", "--manifest", "m", "--payload", "p", "--output", "a", "--output", "b"},
       "the argument '--output <OUTPUT>' cannot be used multiple times",
       kPackUsage},
      {{"pack", "--manifest", "m", "--payload", "p", "-o", "a", "--output", "b"},
       "the argument '--output <OUTPUT>' cannot be used multiple times",
       kPackUsage},
      {{"pack", "--manifest", "m"},
       "the following required arguments were not provided:\n  --payload <PAYLOAD>\n  --output "
       "<OUTPUT>",
       kPackUsage},
      {{"pack", "--manifest"},
       "a value is required for '--manifest <MANIFEST>' but none was supplied",
       kPackUsage},
      {{"pack", "--manifest="},
       "a value is required for '--manifest <MANIFEST>' but none was supplied",
       kPackUsage},
      {{"pack", "--outptu", "x"},
       "unexpected argument '--outptu' found",
       kPackUsage,
       "a similar argument exists: '--output'"},
      {{"unpack", "-o", "x", "f"},
       "unexpected argument '-o' found",
       "vesk-pkg unpack --dest <DEST> <FILE>",
       "to pass '-o' as a value, use '-- -o'"},
      {{"sign", "--identity", "i", "a", "b"},
       "unexpected argument 'b' found",
       "vesk-pkg sign --identity <IDENTITY> <FILE>"},
      {{"inspect", "-V"},
       "unexpected argument '-V' found",
       "vesk-pkg inspect <FILE>",
       "to pass '-V' as a value, use '-- -V'"},
      {{"publish", "--dry-run", "p.zpak"},
       "the following required arguments were not provided:\n  --registry <REGISTRY>",
       kPublishUsage},
      {{"publish", "--registry", "r", "--dry-run", "--dry-run", "p"},
       "the argument '--dry-run' cannot be used multiple times",
       kPublishUsage},
      {{"publish", "--registry", "r", "--serve=yes", "p"},
       "unexpected value 'yes' for '--serve' found; no more were expected",
       kPublishUsage},
      {{"publish", "--registry", "r\xff", "p"}, invalid_utf8, kPublishUsage},
      {{"publish", "--registry", "r", "--arch", "\xff", "p"}, invalid_utf8, kPublishUsage},
      {{"verify", "--trusted-key", "\xc3", "f"}, invalid_utf8, "vesk-pkg verify [OPTIONS] <FILE>"},
      {{"entry", "--url", "\x80", "f"},
       invalid_utf8,
       "vesk-pkg entry [OPTIONS] --url <URL> <FILE>"},
      {{"keygen"},
       "the following required arguments were not provided:\n  --out <OUT>",
       "vesk-pkg keygen --out <OUT>"},
      {{"inspect"},
       "the following required arguments were not provided:\n  <FILE>",
       "vesk-pkg inspect <FILE>"},
      {{"inspect", ""},
       "a value is required for '<FILE>' but none was supplied",
       "vesk-pkg inspect <FILE>"},
      {{"frobnicate"}, "unrecognized subcommand 'frobnicate'", top},
      {{"veryfy", "f"},
       "unrecognized subcommand 'veryfy'",
       top,
       "a similar subcommand exists: 'verify'"},
      {{"--manifest", "m"}, "unexpected argument '--manifest' found", top},
      {{"help", "frobnicate"}, "unrecognized subcommand 'frobnicate'", top},
  };
  for (const auto& c : cases) {
    // Every case must fail to parse; the ASSERT stops at the first one that parses and names its
    // words.
    auto result = run(c.words);
    ASSERT_FALSE(result.has_value()) << testing::PrintToString(c.words);
    EXPECT_EQ(result.error(), usage_error(c.message, c.usage, c.tip))
        << testing::PrintToString(c.words);
  }
}

// Values the parser always supplies; reading them from matches that lack them is the
// conversion's own usage error, shown against the top-level usage.
TEST(PackageToolCommandLine, ConversionGuardsAgainstMissingValues) {
  // Builds raw matches as if the parser had chosen publish, holding only the given ids and values.
  // A test can then leave out a value the parser would always fill in.
  auto matches_for = [](std::vector<std::pair<std::string, std::string>> values) {
    cli::Matches m;
    m.push_command("publish");
    for (auto& [id, value] : values) m.add_value(id, value);
    return m;
  };
  const std::string top = "vesk-pkg <COMMAND>";
  // The conversion's own wording uses the singular 'argument was' and names the internal id, such
  // as registry_id, rather than the option.
  auto missing = [&](std::string_view id) {
    return usage_error("the following required argument was not provided: " + std::string(id), top);
  };
  EXPECT_EQ(
      to_package_tool_cli(
          matches_for({{"registry", "r"}, {"dry_run", "false"}, {"serve", "false"}, {"file", "f"}}),
          "vesk-pkg")
          .error(),
      missing("registry_id"));
  EXPECT_EQ(
      to_package_tool_cli(
          matches_for(
              {{"registry", "r"}, {"registry_id", "local"}, {"serve", "false"}, {"file", "f"}}),
          "vesk-pkg")
          .error(),
      missing("dry_run"));
  // With every value present the conversion succeeds, and the string 'true' turns dry_run on.
  auto complete = to_package_tool_cli(matches_for({{"registry", "r"},
                                                   {"registry_id", "local"},
                                                   {"dry_run", "true"},
                                                   {"serve", "false"},
                                                   {"file", "f"}}),
                                      "vesk-pkg");
  ASSERT_TRUE(complete.has_value());
  EXPECT_TRUE(std::get<Command::Publish>(complete->command.value).dry_run);

  // With no subcommand pushed, or with one the conversion does not know, it fails with its own
  // wording against the top-level usage.
  EXPECT_EQ(to_package_tool_cli(cli::Matches{}, "vesk-pkg").error(),
            usage_error("a subcommand is required but one was not provided", top));
  cli::Matches unknown;
  unknown.push_command("frob");
  EXPECT_EQ(to_package_tool_cli(unknown, "vesk-pkg").error(),
            usage_error("the subcommand 'frob' wasn't recognized", top));
}

// Subcommands come from build_command in the order the top-level help lists them. 'help' appears
// in that help text but is not one of these entries.
TEST(PackageToolCommandLine, SubcommandsInHelpOrder) {
  std::vector<std::string> names;
  for (const auto& sub : build_command().subcommands) names.push_back(sub.name);
  EXPECT_EQ(names, (std::vector<std::string>{"pack", "sign", "verify", "inspect", "unpack",
                                             "publish", "keygen", "entry"}));
}

}  // namespace
}  // namespace vesk
