/*
 * Drives parse through the tool declaration, covering value spellings, defaults, repeats, integer
 * and UTF-8 rules, usage errors with tips, help and version requests, nested subcommands and the
 * program name. Failures are compared against whole outcomes built by the testing helpers from
 * message, usage line and tip.
 */
#include "support/cli/parser.hpp"

#include <gtest/gtest.h>

#include "support/cli/help.hpp"
#include "testing/usage_cases.hpp"

namespace vesk::cli {

namespace {

using Kind = ValueKind;

// run has a required option and a required positional, a defaulted integer, a flag and an option
// with short names, a repeatable option and a repeatable trailing positional; group nests leaf,
// and only the root declares a version.
Command tool() {
  return {
      .name = "tool",
      .about = "A tool",
      .version = "1.2.3",
      .subcommands = {
          {.name = "run",
           .about = "Run it",
           .args =
               {
                   {.id = "name", .kind = Kind::Text, .required = true, .help = "The name"},
                   {.id = "count", .kind = Kind::Integer, .help = "How many"},
                   {.id = "level", .kind = Kind::Integer, .default_value = "3"},
                   {.id = "verbose", .kind = Kind::Flag, .short_name = 'v', .help = "Talk more"},
                   {.id = "out", .kind = Kind::Path, .short_name = 'o', .help = "Where to"},
                   {.id = "tag", .kind = Kind::Text, .repeatable = true},
                   {.id = "input", .kind = Kind::Path, .positional = true, .required = true},
                   {.id = "extra", .kind = Kind::Path, .positional = true, .repeatable = true},
               }},
          {.name = "group",
           .about = "A group",
           .subcommands = {{.name = "leaf",
                            .about = "A leaf",
                            .args = {{.id = "x", .kind = Kind::Text, .required = true}}}}},
      }};
}

ParseResult run(std::vector<std::string> words) {
  // The parser skips the first word, so a program path is put in front, as in argv.
  words.insert(words.begin(), "/usr/bin/tool");
  return parse(tool(), words);
}

Matches parsed(std::vector<std::string> words) {
  auto result = run(words);
  // On failure the test is marked failed with the error text, and an empty Matches is returned so
  // later checks can still run.
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().text);
  return result ? *result : Matches{};
}

// Required arguments appear in the usage line, and the repeatable trailing positional appears as
// [EXTRA]....
constexpr std::string_view kRunUsage = "tool run [OPTIONS] --name <NAME> <INPUT> [EXTRA]...";

// Every accepted spelling of an option value, including options placed after the positional, must
// give the same three values.
TEST(CliParser, OptionValueForms) {
  const std::vector<std::vector<std::string>> forms = {
      {"run", "--name", "n", "--out", "file", "in"}, {"run", "--name", "n", "--out=file", "in"},
      {"run", "--name", "n", "-o", "file", "in"},    {"run", "--name", "n", "-ofile", "in"},
      {"run", "--name", "n", "-o=file", "in"},       {"run", "in", "--out", "file", "--name=n"},
  };
  for (const auto& words : forms) {
    auto m = parsed(words);
    EXPECT_EQ(m.path("out"), std::filesystem::path("file")) << words[3];
    EXPECT_EQ(m.text("name"), "n");
    EXPECT_EQ(m.path("input"), std::filesystem::path("in"));
  }
}

TEST(CliParser, ValuesThatLookLikeOptions) {
  // "-" is a value; after "--" everything is positional; "=" keeps a leading dash.
  auto m = parsed({"run", "--name", "-", "--out=--x", "--", "-in", "--extra"});
  EXPECT_EQ(m.text("name"), "-");
  EXPECT_EQ(m.path("out"), std::filesystem::path("--x"));
  EXPECT_EQ(m.path("input"), std::filesystem::path("-in"));
  // input already took "-in", so "--extra" is the first word for the repeatable positional.
  EXPECT_EQ(m.paths("extra"), std::vector<std::filesystem::path>{"--extra"});
}

// Nothing optional is given: the flag reads false but is present, level gets its default of 3, and
// count has no default, so it stays absent.
TEST(CliParser, FlagsDefaultsAndRepeats) {
  auto plain = parsed({"run", "--name", "n", "in"});
  EXPECT_FALSE(plain.flag("verbose"));
  EXPECT_TRUE(plain.contains("verbose"));  // flags always carry a value
  EXPECT_EQ(plain.integer("level"), 3);
  EXPECT_FALSE(plain.contains("count"));
  EXPECT_TRUE(plain.texts("tag").empty());
  EXPECT_EQ(plain.command_path(), std::vector<std::string>{"run"});
}

TEST(CliParser, RepeatableValuesKeepCommandLineOrder) {
  // "-vo f" sets verbose and gives out the next word; tag and extra collect every value in order,
  // and an explicit --level means no default is added.
  auto m = parsed({"run", "-vo", "f", "--tag", "b", "--name", "n", "--tag=a", "in", "x1",
                   "--level=7", "--tag", "b", "x2"});
  EXPECT_TRUE(m.flag("verbose"));
  EXPECT_EQ(m.path("out"), std::filesystem::path("f"));
  EXPECT_EQ(m.texts("tag"), (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(m.paths("extra"), (std::vector<std::filesystem::path>{"x1", "x2"}));
  EXPECT_EQ(m.integer("level"), 7);
}

TEST(CliParser, EmptyTextIsAValueEmptyPathIsNot) {
  // An empty string is a valid text value, but an empty path is refused both as an option value
  // and as a positional.
  EXPECT_EQ(parsed({"run", "--name", "", "in"}).text("name"), "");
  EXPECT_EQ(run({"run", "--name=n", "--out", "", "in"}).error(),
            testing::usage_error("a value is required for '--out <OUT>' but none was supplied",
                                 kRunUsage));
  EXPECT_EQ(
      run({"run", "--name=n", ""}).error(),
      testing::usage_error("a value is required for '<INPUT>' but none was supplied", kRunUsage));
}

TEST(CliParser, PathsKeepTheirBytesTextsMustBeUtf8) {
  // A path keeps its raw bytes, while a text value must be valid UTF-8.
  auto m = parsed({"run", "--name", "n", "in\xff\xfe"});
  EXPECT_EQ(m.path("input")->native(), "in\xff\xfe");
  EXPECT_EQ(run({"run", "--name", "n\xff", "in"}).error(),
            testing::usage_error("invalid UTF-8 was detected in one or more arguments", kRunUsage));
}

TEST(CliParser, Integers) {
  // A leading '+' is allowed and the minimum int64 fits; each refusal pairs a value with the
  // reason quoted in its message.
  EXPECT_EQ(parsed({"run", "--name=n", "--count", "+12", "in"}).integer("count"), 12);
  EXPECT_EQ(parsed({"run", "--name=n", "--count=-5", "in"}).integer("count"), -5);
  EXPECT_EQ(parsed({"run", "--name=n", "--count=-9223372036854775808", "in"}).integer("count"),
            INT64_MIN);
  const std::pair<std::string, std::string> refusals[] = {
      {"abc", "invalid digit found in string"},
      {"1.0", "invalid digit found in string"},
      {"+", "invalid digit found in string"},
      {"", "cannot parse integer from empty string"},
      {"9223372036854775808", "number too large to fit in target type"},
      {"-9223372036854775809", "number too small to fit in target type"},
  };
  for (const auto& [value, reason] : refusals) {
    EXPECT_EQ(run({"run", "--name=n", "--count=" + value, "in"}).error(),
              testing::usage_error("invalid value '" + value + "' for '--count <COUNT>': " + reason,
                                   kRunUsage))
        << value;
  }
}

TEST(CliParser, UsageErrors) {
  const std::string top = "tool <COMMAND>";
  // In these cases, "-vx" names only the unknown '-x' while the tip quotes the whole word; "-V"
  // fails under run, which declares no version; "--name --verbose" refuses an option-like next
  // word as a value; after "--" even a subcommand name is refused; help paths report against the
  // usage of the command reached.
  const testing::UsageCase cases[] = {
      {{"run", "--nmae", "n", "in"},
       "unexpected argument '--nmae' found",
       std::string(kRunUsage),
       "a similar argument exists: '--name'"},
      {{"run", "--zzz"},
       "unexpected argument '--zzz' found",
       std::string(kRunUsage),
       "to pass '--zzz' as a value, use '-- --zzz'"},
      {{"run", "-x"},
       "unexpected argument '-x' found",
       std::string(kRunUsage),
       "to pass '-x' as a value, use '-- -x'"},
      {{"run", "-vx"},
       "unexpected argument '-x' found",
       std::string(kRunUsage),
       "to pass '-vx' as a value, use '-- -vx'"},
      {{"run", "--\xff"},
       "unexpected argument '--\xEF\xBF\xBD' found",
       std::string(kRunUsage),
       "to pass '--\xEF\xBF\xBD' as a value, use '-- --\xEF\xBF\xBD'"},
      {{"run", "-V"},
       "unexpected argument '-V' found",
       std::string(kRunUsage),
       "to pass '-V' as a value, use '-- -V'"},
      {{"run", "--name"},
       "a value is required for '--name <NAME>' but none was supplied",
       std::string(kRunUsage)},
      {{"run", "--name", "--verbose", "in"},
       "a value is required for '--name <NAME>' but none was supplied",
       std::string(kRunUsage)},
      {{"run", "-o"},
       "a value is required for '--out <OUT>' but none was supplied",
       std::string(kRunUsage)},
      {{"run", "--name=a", "--name=b", "in"},
       "the argument '--name <NAME>' cannot be used multiple times",
       std::string(kRunUsage)},
      {{"run", "-v", "--verbose", "--name=a", "in"},
       "the argument '--verbose' cannot be used multiple times",
       std::string(kRunUsage)},
      {{"run", "--verbose=yes"},
       "unexpected value 'yes' for '--verbose' found; no more were expected",
       std::string(kRunUsage)},
      {{"run"},
       "the following required arguments were not provided:\n  --name <NAME>\n  <INPUT>",
       std::string(kRunUsage)},
      {{"run", "in"},
       "the following required arguments were not provided:\n  --name <NAME>",
       std::string(kRunUsage)},
      {{"nope"}, "unrecognized subcommand 'nope'", top},
      {{"runn"}, "unrecognized subcommand 'runn'", top, "a similar subcommand exists: 'run'"},
      {{"--", "run"}, "unexpected argument 'run' found", top},
      {{"--"},
       "'tool' requires a subcommand but one was not provided\n  [subcommands: run, group, help]",
       top},
      {{"--help=x"}, "unexpected value 'x' for '--help' found; no more were expected", top},
      {{"--versoin"},
       "unexpected argument '--versoin' found",
       top,
       "a similar argument exists: '--version'"},
      {{"group", "leaf"},
       "the following required arguments were not provided:\n  --x <X>",
       "tool group leaf --x <X>"},
      {{"group", "nope"}, "unrecognized subcommand 'nope'", "tool group <COMMAND>"},
      {{"help", "nope"}, "unrecognized subcommand 'nope'", top},
      {{"help", "group", "nope"}, "unrecognized subcommand 'nope'", "tool group <COMMAND>"},
      {{"help", "run", "more"}, "unrecognized subcommand 'more'", std::string(kRunUsage)},
  };
  testing::expect_usage_errors(run, cases);
}

TEST(CliParser, HelpAndVersionRequests) {
  const Command declaration = tool();
  const Command& run_command = declaration.subcommands[0];
  const Command& group = declaration.subcommands[1];
  const UsageOutcome top_help{help_text(declaration, "tool", HelpLength::Long), Stream::Stdout, 0};
  const UsageOutcome run_help{help_text(run_command, "tool run", HelpLength::Long), Stream::Stdout,
                              0};
  const UsageOutcome leaf_help{help_text(group.subcommands[0], "tool group leaf", HelpLength::Long),
                               Stream::Stdout, 0};
  const UsageOutcome version{"tool 1.2.3\n", Stream::Stdout, 0};
  // A request is handled where it is first met: "-hV" gives help, "-Vh" gives version, and later
  // words, even bogus ones, are never read. No words at all gives the root's short help on stderr
  // with status 2, as "group" alone does for group.
  const std::pair<std::vector<std::string>, UsageOutcome> cases[] = {
      {{"--help"}, top_help},
      {{"-h"}, top_help},
      {{"help"}, top_help},
      {{"-V"}, version},
      {{"--version"}, version},
      {{"-hV"}, top_help},
      {{"-Vh"}, version},
      {{"--version", "run", "--bogus"}, version},
      {{"run", "-h"}, run_help},
      {{"run", "--name=n", "-vh", "--bogus"}, run_help},  // help stops the parse where it stands
      {{"help", "run"}, run_help},
      {{"help", "group", "leaf"}, leaf_help},
      {{"group", "help", "leaf"}, leaf_help},
      {{"group", "leaf", "--help"}, leaf_help},
      {{}, {help_text(declaration, "tool", HelpLength::Short), Stream::Stderr, 2}},
      {{"group"}, {help_text(group, "tool group", HelpLength::Short), Stream::Stderr, 2}},
      {{"help", "help"},
       {help_text(help_subcommand(), "tool help", HelpLength::Long), Stream::Stdout, 0}},
  };
  testing::expect_outcomes(run, cases);
}

TEST(CliParser, ErrorsBeforeAHelpRequestWin) {
  // Words are handled left to right, so the unknown --bogus fails before -h is reached.
  EXPECT_EQ(run({"run", "--bogus", "-h"}).error(),
            testing::usage_error("unexpected argument '--bogus' found", kRunUsage,
                                 "to pass '--bogus' as a value, use '-- --bogus'"));
}

TEST(CliParser, NestedSubcommandPath) {
  // command_path lists every subcommand chosen, and subcommand gives the innermost one.
  auto m = parsed({"group", "leaf", "--x", "1"});
  EXPECT_EQ(m.command_path(), (std::vector<std::string>{"group", "leaf"}));
  EXPECT_EQ(m.subcommand(), "leaf");
  EXPECT_EQ(m.text("x"), "1");
}

TEST(CliParser, ProgramNameIsTheFileNameInvoked) {
  const Command declaration = tool();
  // A path ending in "/", or an empty or missing first word, falls back to the declared name, and
  // invalid bytes are replaced for display.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"/opt/bin/other-name"}, "other-name"},
      {{"relative/t2"}, "t2"},
      {{"plain"}, "plain"},
      {{"dir/"}, "tool"},
      {{""}, "tool"},
      {{}, "tool"},
      {{"/x/na\xffme"}, "na\xEF\xBF\xBDme"},
  };
  for (const auto& [args, name] : cases) EXPECT_EQ(program_name(declaration, args), name);

  // The version line keeps the declared name, while the usage line shows the invoked one.
  std::vector<std::string> args = {"/opt/bin/other-name", "-V"};
  EXPECT_EQ(parse(declaration, args).error().text, "tool 1.2.3\n");
  args = {"/opt/bin/other-name", "run"};
  EXPECT_NE(parse(declaration, args).error().text.find("Usage: other-name run [OPTIONS]"),
            std::string::npos);
}

}  // namespace
}  // namespace vesk::cli
