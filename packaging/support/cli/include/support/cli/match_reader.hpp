#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/cli/declaration.hpp"
#include "support/cli/matches.hpp"
#include "support/cli/parser.hpp"

namespace vesk::cli {

// Reads parsed values into a program's own command records. The parser has already
// refused command lines that lack a required value, so a missing one means the
// declaration and the record disagree; the first such value is kept as a usage error
// against the top-level declaration ("the following required argument was not
// provided: {id}") and the getter returns an empty value.
class MatchReader {
 public:
  // `root` must outlive the reader; `program` is the name shown in the usage line.
  MatchReader(const Matches& matches, const Command& root, std::string_view program)
      : matches_(matches), root_(root), program_(program) {}

  std::filesystem::path path(std::string_view id);
  std::string text(std::string_view id);
  bool flag(std::string_view id);

  std::optional<std::filesystem::path> optional_path(std::string_view id) const {
    return matches_.path(id);
  }
  std::optional<std::string> optional_text(std::string_view id) const { return matches_.text(id); }
  std::vector<std::filesystem::path> paths(std::string_view id) const { return matches_.paths(id); }
  std::vector<std::string> texts(std::string_view id) const { return matches_.texts(id); }

  // The usage error of the first missing value, if any.
  const std::optional<UsageOutcome>& failure() const { return failure_; }
  UsageOutcome error(std::string_view message) const;

 private:
  void note_missing(std::string_view id);

  const Matches& matches_;
  const Command& root_;
  std::string program_;
  std::optional<UsageOutcome> failure_;
};

}  // namespace vesk::cli
