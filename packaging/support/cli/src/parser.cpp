/*
 * Turns a command line into Matches by walking a declared command tree: run parses one command
 * level at a time, and parse_level classifies each word as the end-of-options marker, a long
 * option, a short cluster, a subcommand name or a positional. Options pass through occurrence and
 * store, which check repeats and value kinds before recording into the shared matches_, and finish
 * checks required arguments and fills defaults before a level is left. Words are taken left to
 * right from one cursor, pos_, and the first help, version or usage error stops the whole parse as
 * a UsageOutcome.
 */
#include "support/cli/parser.hpp"

#include <charconv>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "similar_names.hpp"
#include "support/cli/help.hpp"
#include "support/core/utf8.hpp"
#include "support/fs/path_parts.hpp"

namespace vesk::cli {
namespace {

constexpr std::string_view kInvalidUtf8 = "invalid UTF-8 was detected in one or more arguments";

// Set when parsing stops short of a command: a help or version text, or a usage error.
using Stop = std::optional<UsageOutcome>;

// A lone "-" is not an option, so it can be a value or a positional; "-x" and "--x" are.
bool looks_like_option(std::string_view token) {
  return token.size() > 1 && token.front() == '-';
}

// Returns why text is not a valid 64-bit integer, or nullopt if it is. The sign is split off and
// the rest must be all digits, so "+", "1.0" and " 5" are refused before from_chars is asked only
// about range.
std::optional<std::string> integer_problem(std::string_view text) {
  if (text.empty()) return "cannot parse integer from empty string";
  std::string_view digits = text;
  const bool negative = digits.front() == '-';
  if (negative || digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return "invalid digit found in string";
  }
  // from_chars accepts a leading '-' but not '+', so only the minus is put back; keeping it lets
  // "-9223372036854775808" fit, while its magnitude alone would overflow.
  std::string number = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec == std::errc::result_out_of_range) {
    return negative ? "number too small to fit in target type"
                    : "number too large to fit in target type";
  }
  return std::nullopt;
}

std::string subcommand_tip(const Command& command, std::string_view given) {
  std::vector<std::string> names;
  for (const Command& sub : command.subcommands) names.push_back(sub.name);
  // The builtin help subcommand is a candidate too, so a word close to "help" is steered to it.
  names.push_back("help");
  auto similar = similar_names(given, names);
  if (similar.empty()) return {};
  return "a similar subcommand exists: '" + similar.front() + "'";
}

UsageOutcome unrecognized_subcommand(const Command& command, std::string_view words,
                                     std::string_view given) {
  // The shown text is made valid UTF-8 before it is both printed and compared for the tip.
  std::string shown = lossy_utf8(given);
  return usage_error(command, words, fmt::format("unrecognized subcommand '{}'", shown),
                     subcommand_tip(command, shown));
}

// What has been seen of one command on the path while its arguments are parsed.
struct Level {
  const Command& command;
  // Program name followed by each subcommand chosen so far, as shown in usage lines, e.g. "tool
  // group".
  std::string words;
  // Ids given at this level; drives the repeat check and finish's required and default passes.
  std::set<std::string> seen{};
  // Index of the positional that the next bare word fills.
  std::size_t next_positional = 0;
  // Set by "--"; from then on every word at this level is treated as a positional.
  bool only_positional = false;
};

// Holds one parse; pos_ is shared across levels, so a subcommand's arguments start right after its
// name.
class Parser {
 public:
  Parser(const Command& root, std::span<const std::string> args)
      : root_(root), args_(args), program_(program_name(root, args)) {}

  ParseResult run();

 private:
  std::expected<const Command*, UsageOutcome> parse_level(Level& level);
  Stop long_option(Level& level, std::string_view token);
  Stop short_cluster(Level& level, std::string_view token);
  Stop occurrence(Level& level, const Arg& arg, std::optional<std::string_view> attached);
  Stop store(Level& level, const Arg& arg, std::string_view value);
  Stop positional(Level& level, std::string_view token);
  Stop finish(Level& level);
  UsageOutcome help_subcommand_request(const Level& level);
  UsageOutcome unknown_argument(const Level& level, std::string shown, std::string_view token);
  UsageOutcome help(const Level& level, HelpLength length) const;
  UsageOutcome version(const Level& level) const;
  UsageOutcome error(const Level& level, std::string_view message,
                     std::string_view tip = {}) const {
    return usage_error(level.command, level.words, message, tip);
  }

  const Command& root_;
  std::span<const std::string> args_;
  std::string program_;
  std::size_t pos_ = 1;  // the program path is not parsed
  // Grows across all levels; run moves it out once a command without subcommands finishes.
  Matches matches_;
};

ParseResult Parser::run() {
  const Command* command = &root_;
  std::string words = program_;
  while (true) {
    Level level{*command, words};
    // A command that needs a subcommand but has no words left gets its short help instead of an
    // error message.
    if (!command->subcommands.empty() && pos_ >= args_.size()) {
      return std::unexpected(UsageOutcome{help_text(*command, words, HelpLength::Short)});
    }
    auto next = parse_level(level);
    if (!next) return std::unexpected(std::move(next.error()));
    if (*next == nullptr) return std::move(matches_);
    command = *next;
    // Each chosen name is appended, so Matches::subcommand later gives the innermost one.
    matches_.push_command(command->name);
    words += " " + command->name;
  }
}

// Parses the arguments of one command. Gives the chosen subcommand, or null once the
// arguments of a command without subcommands are all parsed.
std::expected<const Command*, UsageOutcome> Parser::parse_level(Level& level) {
  const bool has_subcommands = !level.command.subcommands.empty();
  while (pos_ < args_.size()) {
    const std::string& token = args_[pos_++];
    Stop stop;
    // The "--" test comes first because that word also starts with "--"; option shapes are
    // recognized only before it.
    if (!level.only_positional && token == "--") {
      level.only_positional = true;
    } else if (!level.only_positional && token.starts_with("--")) {
      stop = long_option(level, token);
    } else if (!level.only_positional && looks_like_option(token)) {
      stop = short_cluster(level, token);
    } else if (has_subcommands && level.only_positional) {
      stop = unknown_argument(level, lossy_utf8(token), token);
    } else if (has_subcommands && token == "help") {
      // A "help" word in subcommand position ends the parse with the help named by the words after
      // it.
      stop = help_subcommand_request(level);
    } else if (has_subcommands) {
      const Command* sub = level.command.find_subcommand(token);
      if (sub == nullptr) {
        return std::unexpected(unrecognized_subcommand(level.command, level.words, token));
      }
      // The parent's required arguments and defaults are settled before control moves to the
      // subcommand's own level.
      if (auto unfinished = finish(level)) return std::unexpected(std::move(*unfinished));
      return sub;
    } else {
      stop = positional(level, token);
    }
    if (stop) return std::unexpected(std::move(*stop));
  }
  // Running out of words here means only options or "--" were given, never a subcommand name.
  if (has_subcommands) {
    std::vector<std::string> names;
    for (const Command& sub : level.command.subcommands) names.push_back(sub.name);
    names.push_back("help");
    return std::unexpected(error(
        level,
        fmt::format("'{}' requires a subcommand but one was not provided\n  [subcommands: {}]",
                    level.words, fmt::join(names, ", "))));
  }
  // Null tells run that the command line has been fully consumed.
  if (auto unfinished = finish(level)) return std::unexpected(std::move(*unfinished));
  return nullptr;
}

Stop Parser::long_option(Level& level, std::string_view token) {
  // Splits at the first '=' only: "--out=a=b" gives name "out" and value "a=b", and "--name="
  // gives an empty value, which differs from no value.
  std::string_view body = token.substr(2);
  const auto equals = body.find('=');
  const std::string_view name = body.substr(0, equals);
  std::optional<std::string_view> attached;
  if (equals != std::string_view::npos) attached = body.substr(equals + 1);

  // Declared options are looked up first, so the builtins below apply only to names the command
  // does not declare.
  if (const Arg* arg = level.command.find_long(name)) return occurrence(level, *arg, attached);
  const bool builtin_help = name == "help";
  // --version exists only on commands that declare a version; elsewhere it is an unknown argument.
  const bool builtin_version = name == "version" && !level.command.version.empty();
  if ((builtin_help || builtin_version) && attached) {
    return error(level, fmt::format("unexpected value '{}' for '--{}' found; no more were expected",
                                    lossy_utf8(*attached), name));
  }
  if (builtin_help) return help(level, HelpLength::Long);
  if (builtin_version) return version(level);
  // Only the name is shown, without any "=value" part.
  return unknown_argument(level, "--" + lossy_utf8(name), token);
}

// A cluster of short names after one dash: flags may be grouped ("-hV"); an option
// takes the rest of the cluster ("-ofile", "-o=file") or the next argument as its value.
Stop Parser::short_cluster(Level& level, std::string_view token) {
  std::string_view body = token.substr(1);
  for (std::size_t j = 0; j < body.size(); ++j) {
    const char c = body[j];
    if (const Arg* arg = level.command.find_short(c)) {
      // A flag consumes one character and the loop goes on to the next one in the cluster.
      if (!arg->takes_value()) {
        if (auto stop = occurrence(level, *arg, std::nullopt)) return stop;
        continue;
      }
      // An option ends the cluster: the rest becomes its value, minus one leading '='; with
      // nothing after "-o", attached stays empty so occurrence takes the next word.
      std::string_view rest = body.substr(j + 1);
      std::optional<std::string_view> attached;
      if (rest.starts_with('=')) {
        attached = rest.substr(1);
      } else if (!rest.empty()) {
        attached = rest;
      }
      return occurrence(level, *arg, attached);
    }
    // Builtin -h and -V answer at once, so in "-hV" the help wins and nothing after it is read.
    if (c == 'h') return help(level, HelpLength::Short);
    if (c == 'V' && !level.command.version.empty()) return version(level);
    // Takes the whole UTF-8 character at j for the message, or one byte when it does not decode,
    // so the report names just the unknown letter, e.g. '-x' from "-vx".
    const std::size_t length =
        decode_utf8_at(body, j).transform([](Utf8Step step) { return step.length; }).value_or(1);
    return unknown_argument(level, "-" + lossy_utf8(body.substr(j, length)), token);
  }
  return std::nullopt;
}

Stop Parser::occurrence(Level& level, const Arg& arg, std::optional<std::string_view> attached) {
  // Repeats are checked per level by id, so a long and a short spelling of one option count as the
  // same argument.
  if (!arg.repeatable && level.seen.contains(arg.id)) {
    return error(level,
                 fmt::format("the argument '{}' cannot be used multiple times", arg.usage_form()));
  }
  level.seen.insert(arg.id);
  if (!arg.takes_value()) {
    // Only "--flag=value" can reach here with a value; flags in a short cluster are always passed
    // nullopt.
    if (attached) {
      return error(level, fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                      lossy_utf8(*attached), arg.long_flag()));
    }
    matches_.set_flag(arg.id);
    return std::nullopt;
  }
  if (attached) return store(level, arg, *attached);
  // A following argument that looks like an option is not taken as the value; "-" is.
  if (pos_ < args_.size() && !looks_like_option(args_[pos_]))
    return store(level, arg, args_[pos_++]);
  return error(level,
               fmt::format("a value is required for '{}' but none was supplied", arg.usage_form()));
}

// Checks the value against the argument's kind before recording it; a path is checked only for
// emptiness, so file names that are not UTF-8 pass through.
Stop Parser::store(Level& level, const Arg& arg, std::string_view value) {
  switch (arg.kind) {
    case ValueKind::Path:
      if (value.empty()) {
        return error(level, fmt::format("a value is required for '{}' but none was supplied",
                                        arg.usage_form()));
      }
      break;
    case ValueKind::Text:
      if (!is_valid_utf8(value)) return error(level, kInvalidUtf8);
      break;
    case ValueKind::Integer:
      if (auto problem = integer_problem(value)) {
        return error(level, fmt::format("invalid value '{}' for '{}': {}", lossy_utf8(value),
                                        arg.usage_form(), *problem));
      }
      break;
    case ValueKind::Flag:
      break;
  }
  // Values are appended, so a repeatable argument keeps command-line order.
  matches_.add_value(arg.id, std::string(value));
  return std::nullopt;
}

Stop Parser::positional(Level& level, std::string_view token) {
  const auto positionals = level.command.positionals();
  // Each positional takes one word in declaration order and is marked seen, so finish counts it as
  // given.
  if (level.next_positional < positionals.size()) {
    const Arg& arg = *positionals[level.next_positional++];
    level.seen.insert(arg.id);
    return store(level, arg, token);
  }
  // Once every positional has a word, further words go to the last one only if it is repeatable;
  // with input and a repeatable extra, "in x1 x2" gives input=in and extra=[x1, x2].
  if (!positionals.empty() && positionals.back()->repeatable) {
    return store(level, *positionals.back(), token);
  }
  return error(level, fmt::format("unexpected argument '{}' found", lossy_utf8(token)));
}

// The checks that need the whole command: first that every required argument was given,
// then the defaults, where a flag that was not given counts as false.
Stop Parser::finish(Level& level) {
  std::vector<std::string> missing;
  // Two passes list missing options before missing positionals, each in declaration order; an
  // argument with a default never counts as missing.
  for (bool positionals : {false, true}) {
    for (const Arg& arg : level.command.args) {
      if (arg.positional == positionals && arg.required && !arg.default_value &&
          !level.seen.contains(arg.id)) {
        missing.push_back(arg.usage_form());
      }
    }
  }
  if (!missing.empty()) {
    std::string message = "the following required arguments were not provided:";
    for (const auto& form : missing) message += "\n  " + form;
    return error(level, message);
  }
  // Unseen flags are stored as false so Matches::contains reports them; unseen value arguments get
  // their default if they have one, and the rest stay absent.
  for (const Arg& arg : level.command.args) {
    if (level.seen.contains(arg.id)) continue;
    if (!arg.takes_value()) {
      matches_.set_flag(arg.id, false);
    } else if (arg.default_value) {
      matches_.add_value(arg.id, *arg.default_value);
    }
  }
  return std::nullopt;
}

// "help [COMMAND]...": the long help of the named subcommand, or of this command.
UsageOutcome Parser::help_subcommand_request(const Level& level) {
  const Command* target = &level.command;
  std::string words = level.words;
  // Walks the remaining words as a subcommand path and consumes them all, whatever the result.
  while (pos_ < args_.size()) {
    const std::string& name = args_[pos_++];
    // "-h", "--help", or "help" where a subcommand is expected asks about the help subcommand
    // itself, as in "tool help help".
    if (name == "-h" || name == "--help" || (name == "help" && !target->subcommands.empty())) {
      return UsageOutcome{help_text(help_subcommand(), words + " help", HelpLength::Long),
                          Stream::Stdout, 0};
    }
    const Command* sub = target->find_subcommand(name);
    // The error uses the usage of the command reached so far, e.g. "help group nope" is reported
    // against "tool group".
    if (sub == nullptr) return unrecognized_subcommand(*target, words, name);
    target = sub;
    words += " " + name;
  }
  return UsageOutcome{help_text(*target, words, HelpLength::Long), Stream::Stdout, 0};
}

UsageOutcome Parser::unknown_argument(const Level& level, std::string shown,
                                      std::string_view token) {
  std::string tip;
  // For a long option, the closest declared long name is suggested, or the builtin help, or
  // version where one is declared.
  if (shown.starts_with("--")) {
    std::vector<std::string> longs;
    for (const Arg& arg : level.command.args) {
      if (!arg.positional) longs.push_back(arg.long_flag().substr(2));
    }
    longs.push_back("help");
    if (!level.command.version.empty()) longs.push_back("version");
    auto similar = similar_names(shown.substr(2), longs);
    if (!similar.empty()) tip = "a similar argument exists: '--" + similar.front() + "'";
  }
  // Otherwise, when the command has positionals, the tip points to "--" for passing the word as a
  // value, quoting the whole token even when the message shows one letter of a cluster.
  if (tip.empty() && looks_like_option(token) && !level.command.positionals().empty()) {
    std::string value = lossy_utf8(token);
    tip = fmt::format("to pass '{}' as a value, use '-- {}'", value, value);
  }
  return error(level, fmt::format("unexpected argument '{}' found", shown), tip);
}

UsageOutcome Parser::help(const Level& level, HelpLength length) const {
  return UsageOutcome{help_text(level.command, level.words, length), Stream::Stdout, 0};
}

UsageOutcome Parser::version(const Level& level) const {
  // Uses the declared command name, not the invoked program name.
  return UsageOutcome{fmt::format("{} {}\n", level.command.name, level.command.version),
                      Stream::Stdout, 0};
}

}  // namespace

ParseResult parse(const Command& root, std::span<const std::string> args) {
  return Parser(root, args).run();
}

// The invoked name, not the declared one, is what appears in usage lines, made valid UTF-8 for
// display.
std::string program_name(const Command& root, std::span<const std::string> args) {
  if (args.empty()) return root.name;
  // An argument that ends in "/" names no file: the declared name stands in for it.
  std::string_view name = split_at_last_slash(args.front()).name;
  return name.empty() ? root.name : lossy_utf8(name);
}

UsageOutcome usage_error(const Command& command, std::string_view words, std::string_view message,
                         std::string_view tip) {
  // The layout is the message, an optional tip, then the usage line and a pointer to --help, and
  // it is always sent to stderr with status 2.
  std::string text = fmt::format("error: {}\n", message);
  if (!tip.empty()) text += fmt::format("\n  tip: {}\n", tip);
  text +=
      fmt::format("\nUsage: {}\n\nFor more information, try '--help'.\n", usage(command, words));
  return UsageOutcome{std::move(text), Stream::Stderr, 2};
}

}  // namespace vesk::cli
