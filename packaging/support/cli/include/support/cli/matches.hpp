#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::cli {

// The values of a successful parse: the chosen subcommands, outermost first, and the
// values of every argument given (or defaulted) along that path, by argument id.
// The parser has checked each value against its kind, so the typed getters only convert.
class Matches {
 public:
  // E.g. {"key", "generate"}; empty for a program without subcommands.
  const std::vector<std::string>& command_path() const { return command_path_; }
  // The innermost chosen subcommand, or "" when none.
  std::string_view subcommand() const;

  // Whether the argument has a value. Every flag of a chosen command has one: "true"
  // when given, "false" otherwise.
  bool contains(std::string_view id) const;
  bool flag(std::string_view id) const;

  std::optional<std::filesystem::path> path(std::string_view id) const;
  std::optional<std::string> text(std::string_view id) const;
  std::optional<std::int64_t> integer(std::string_view id) const;

  // Every value of a repeatable argument, in command-line order (empty when absent).
  std::vector<std::filesystem::path> paths(std::string_view id) const;
  std::vector<std::string> texts(std::string_view id) const;
  std::vector<std::int64_t> integers(std::string_view id) const;

  // Building, by the parser (and by tests of code that reads matches).
  void push_command(std::string name) { command_path_.push_back(std::move(name)); }
  void add_value(std::string_view id, std::string value);
  void set_flag(std::string_view id, bool value = true) { add_value(id, value ? "true" : "false"); }

 private:
  const std::vector<std::string>* values(std::string_view id) const;

  std::vector<std::string> command_path_;
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
};

}  // namespace vesk::cli
