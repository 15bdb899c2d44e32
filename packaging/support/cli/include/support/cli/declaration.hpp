#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::cli {

// How an argument's value is taken. A path is kept byte for byte and must not be empty;
// a text must be valid UTF-8 and may be empty; an integer is a signed 64-bit decimal.
enum class ValueKind { Flag, Path, Text, Integer };

// One argument of a command, written as a designated initializer in a command table:
//   {.id = "output", .kind = ValueKind::Path, .short_name = 'o', .required = true,
//    .help = "Output file"}
// An option is given as "--long value", "--long=value" or, with a short name,
// "-s value", "-svalue" or "-s=value"; a flag takes no value; a positional argument is
// the next bare word.
struct Arg {
  std::string id{};
  ValueKind kind = ValueKind::Text;
  bool positional = false;
  char short_name = 0;       // 0: none
  std::string long_name{};   // empty: the id with '_' written as '-'
  std::string value_name{};  // empty: the id in upper case
  bool required = false;
  bool repeatable = false;  // every occurrence adds a value, in command-line order
  std::optional<std::string> default_value{};
  std::string help{};

  bool takes_value() const { return kind != ValueKind::Flag; }
  std::string long_flag() const;         // "--output"
  std::string shown_value_name() const;  // "OUTPUT"
  std::string usage_form() const;        // "--output <OUTPUT>", "--dry-run", "<FILE>"
  bool optional_option() const { return !positional && !required; }
};

// A command or subcommand. A command with subcommands requires one of them, shows its
// help (on standard error, as a usage failure) when nothing follows it, and gains a
// `help` subcommand. Every command answers -h/--help; a command with a version answers
// -V/--version.
struct Command {
  std::string name{};
  std::string about{};
  std::string long_about{};  // shown by --help and the help subcommand; empty: `about`
  std::string version{};
  std::vector<Arg> args{};
  std::vector<Command> subcommands{};

  bool has_long_about() const { return !long_about.empty() && long_about != about; }
  const Command* find_subcommand(std::string_view name) const;
  const Arg* find_long(std::string_view name) const;
  const Arg* find_short(char name) const;
  std::vector<const Arg*> positionals() const;
};

}  // namespace vesk::cli
