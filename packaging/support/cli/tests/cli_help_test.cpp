/*
 * Pins the exact usage and help text produced for declared commands. The sample command covers
 * required and optional options, a default, a flag, a repeatable option with its own value name
 * and one required positional, so each formatting rule shows up in a single expected string.
 */
#include "support/cli/help.hpp"

#include <gtest/gtest.h>

namespace vesk::cli {
namespace {

Command sample() {
  return {.name = "sample",
          .about = "Short about",
          .long_about = "Short about.\n\nMore detail.",
          .args = {
              {.id = "target", .kind = ValueKind::Text, .required = true, .help = "Where"},
              {.id = "output", .kind = ValueKind::Path, .short_name = 'o', .required = true},
              {.id = "registry_id",
               .kind = ValueKind::Text,
               .default_value = "local",
               .help = "Stamped id"},
              {.id = "dry_run", .kind = ValueKind::Flag, .help = "Do nothing"},
              {.id = "item",
               .kind = ValueKind::Path,
               .value_name = "PATH",
               .repeatable = true,
               .help = "Repeatable"},
              {.id = "file",
               .kind = ValueKind::Path,
               .positional = true,
               .required = true,
               .help = "The file"},
          }};
}

// Only required options and positionals are spelled out in the usage line; optional ones collapse
// into [OPTIONS], which is left out when there are none, and a command with subcommands shows just
// <COMMAND>.
TEST(CliHelp, UsageSumsUpOptionalOptions) {
  const Command plain{.name = "keygen",
                      .args = {{.id = "out", .kind = ValueKind::Path, .required = true}}};
  EXPECT_EQ(usage(plain, "vesk-pkg keygen"), "vesk-pkg keygen --out <OUT>");
  EXPECT_EQ(usage(sample(), "prog sample"),
            "prog sample [OPTIONS] --target <TARGET> --output <OUTPUT> <FILE>");
  const Command group{.name = "prog", .subcommands = {plain}};
  EXPECT_EQ(usage(group, "prog"), "prog <COMMAND>");
}

// Ids appear as dashed long names with upper-cased value names unless value_name is set, the help
// column is padded to the widest entry, defaults are shown in brackets, and a -h line is appended.
// Long help switches to long_about and to the other wording of the -h line.
TEST(CliHelp, SubcommandHelpShortAndLong) {
  EXPECT_EQ(help_text(sample(), "prog sample", HelpLength::Short),
            "Short about\n"
            "\n"
            "Usage: prog sample [OPTIONS] --target <TARGET> --output <OUTPUT> <FILE>\n"
            "\n"
            "Arguments:\n"
            "  <FILE>                           The file\n"
            "\n"
            "Options:\n"
            "      --target <TARGET>            Where\n"
            "  -o, --output <OUTPUT>\n"
            "      --registry-id <REGISTRY_ID>  Stamped id [default: local]\n"
            "      --dry-run                    Do nothing\n"
            "      --item <PATH>                Repeatable\n"
            "  -h, --help                       Print help (see more with '--help')\n");
  const std::string long_help = help_text(sample(), "prog sample", HelpLength::Long);
  EXPECT_TRUE(long_help.starts_with("Short about.\n\nMore detail.\n\nUsage: prog sample "));
  EXPECT_TRUE(
      long_help.ends_with("  -h, --help                       Print help (see a summary "
                          "with '-h')\n"));
}

// With subcommands, a Commands section lists them plus the builtin help before the options, and a
// declared version adds -V; nothing here has longer text, so short and long help come out
// identical.
TEST(CliHelp, TopLevelHelpListsCommandsThenOptions) {
  const Command top{.name = "prog",
                    .about = "Does things",
                    .version = "0.1.0",
                    .subcommands = {sample(), {.name = "x", .about = "Ex"}}};
  const std::string expected =
      "Does things\n"
      "\n"
      "Usage: prog <COMMAND>\n"
      "\n"
      "Commands:\n"
      "  sample  Short about\n"
      "  x       Ex\n"
      "  help    Print this message or the help of the given subcommand(s)\n"
      "\n"
      "Options:\n"
      "  -h, --help     Print help\n"
      "  -V, --version  Print version\n";
  EXPECT_EQ(help_text(top, "prog", HelpLength::Short), expected);
  EXPECT_EQ(help_text(top, "prog", HelpLength::Long), expected);
}

}  // namespace
}  // namespace vesk::cli
