/*
 * Builds usage lines and help text from a command declaration. help_text writes the description,
 * then the usage line from usage, then the Commands, Arguments and Options sections. Each section
 * is a list of rows whose left column is padded to a width counted in UTF-8 characters. Arguments
 * and Options share one width, so their help columns line up. The Options rows always end with the
 * generated -h/--help row, plus -V/--version when a version is declared.
 */
#include "support/cli/help.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "support/core/utf8.hpp"

namespace vesk::cli {
namespace {

constexpr std::string_view kHelpAbout = "Print this message or the help of the given subcommand(s)";

// One line of a help section: the argument or command on the left, its help on the right.
struct Row {
  std::string left;
  std::string right;
};

std::string positional_form(const Arg& arg) {
  std::string name = arg.shown_value_name();
  // Required positionals show as "<NAME>" and optional ones as "[NAME]", with "..." added when
  // repeatable, e.g. "[FILE]...".
  std::string form = arg.required ? "<" + name + ">" : "[" + name + "]";
  return arg.repeatable ? form + "..." : form;
}

std::string option_form(const Arg& arg) {
  // Options without a short name get four spaces, so their long flags line up under those written
  // as "-o, --out".
  std::string form = arg.short_name != 0 ? fmt::format("-{}, ", arg.short_name) : "    ";
  form += arg.long_flag();
  if (arg.takes_value()) form += " <" + arg.shown_value_name() + ">";
  return form;
}

std::string arg_help(const Arg& arg) {
  std::string help = arg.help;
  // A default follows the help text, e.g. "Count [default: 1]", or stands alone when there is no
  // help.
  if (arg.default_value) {
    if (!help.empty()) help += ' ';
    help += "[default: " + *arg.default_value + "]";
  }
  return help;
}

std::string help_flag_help(const Command& command, HelpLength length) {
  // The hint toward the other help length appears only for commands whose long description differs
  // from about.
  if (!command.has_long_about()) return "Print help";
  return length == HelpLength::Short ? "Print help (see more with '--help')"
                                     : "Print help (see a summary with '-h')";
}

std::size_t left_width(const std::vector<Row>& rows) {
  std::size_t width = 0;
  // Counts characters rather than bytes, so non-ASCII names don't shift the column.
  for (const Row& row : rows) width = std::max(width, utf8_length(row.left));
  return width;
}

void append_section(std::string& out, std::string_view heading, const std::vector<Row>& rows,
                    std::size_t width) {
  if (rows.empty()) return;
  out += fmt::format("\n{}:\n", heading);
  for (const Row& row : rows) {
    out += "  " + row.left;
    if (!row.right.empty()) {
      // Pads to the widest left column plus two spaces. The width must be at least this row's
      // length, which holds when it was measured over these rows. A row with empty help gets no
      // padding and so no trailing spaces.
      out += std::string(width - utf8_length(row.left) + 2, ' ');
      out += row.right;
    }
    out += '\n';
  }
}

std::vector<Row> command_rows(const Command& command) {
  std::vector<Row> rows;
  for (const Command& sub : command.subcommands) rows.push_back({sub.name, sub.about});
  // The generated help subcommand is listed after the declared ones.
  rows.push_back({"help", std::string(kHelpAbout)});
  return rows;
}

std::vector<Row> argument_rows(const Command& command) {
  std::vector<Row> rows;
  for (const Arg* arg : command.positionals())
    rows.push_back({positional_form(*arg), arg_help(*arg)});
  return rows;
}

std::vector<Row> option_rows(const Command& command, HelpLength length) {
  std::vector<Row> rows;
  for (const Arg& arg : command.args) {
    if (!arg.positional) rows.push_back({option_form(arg), arg_help(arg)});
  }
  rows.push_back({"-h, --help", help_flag_help(command, length)});
  if (!command.version.empty()) rows.push_back({"-V, --version", "Print version"});
  return rows;
}

}  // namespace

std::string usage(const Command& command, std::string_view words) {
  std::string out(words);
  // One "[OPTIONS]" stands for every option that is neither positional nor required.
  if (std::ranges::any_of(command.args, &Arg::optional_option)) out += " [OPTIONS]";
  for (const Arg& arg : command.args) {
    if (!arg.positional && arg.required) out += " " + arg.usage_form();
  }
  for (const Arg* arg : command.positionals()) out += " " + positional_form(*arg);
  // A command with subcommands ends with "<COMMAND>", e.g. "prog [OPTIONS] <FILE> <COMMAND>".
  if (!command.subcommands.empty()) out += " <COMMAND>";
  return out;
}

std::string help_text(const Command& command, std::string_view words, HelpLength length) {
  std::string out;
  const std::string& about =
      length == HelpLength::Long && command.has_long_about() ? command.long_about : command.about;
  // A blank line separates the description from the usage line. An empty about prints neither.
  if (!about.empty()) out += about + "\n\n";
  out += "Usage: " + usage(command, words) + "\n";
  if (!command.subcommands.empty()) {
    auto rows = command_rows(command);
    // Commands are sized on their own rows, so their column is independent of the other sections.
    append_section(out, "Commands", rows, left_width(rows));
  }
  auto arguments = argument_rows(command);
  auto options = option_rows(command, length);
  // One width for both sections keeps the help of arguments and options in a single column.
  std::size_t width = std::max(left_width(arguments), left_width(options));
  append_section(out, "Arguments", arguments, width);
  append_section(out, "Options", options, width);
  return out;
}

// Its one repeatable positional takes the names of the subcommands to show help for.
Command help_subcommand() {
  return Command{
      .name = "help",
      .about = std::string(kHelpAbout),
      .args = {{.id = "command",
                .positional = true,
                .repeatable = true,
                .help = "Print help for the subcommand(s)"}},
  };
}

}  // namespace vesk::cli
