/*
 * Reads parsed values by id, giving an empty path or text, or false for a flag, when the id is
 * absent. Each miss goes through note_missing, which keeps only the first one as a usage error in
 * failure_.
 */
#include "support/cli/match_reader.hpp"

#include <fmt/format.h>

namespace vesk::cli {

std::filesystem::path MatchReader::path(std::string_view id) {
  if (auto value = matches_.path(id)) return *value;
  note_missing(id);
  return {};
}

std::string MatchReader::text(std::string_view id) {
  if (auto value = matches_.text(id)) return *value;
  note_missing(id);
  return {};
}

bool MatchReader::flag(std::string_view id) {
  if (!matches_.contains(id)) note_missing(id);
  return matches_.flag(id);
}

UsageOutcome MatchReader::error(std::string_view message) const {
  return usage_error(root_, program_, message);
}

void MatchReader::note_missing(std::string_view id) {
  // A later miss never replaces the first, so the error names the first id asked for.
  if (failure_) return;
  failure_ = error(fmt::format("the following required argument was not provided: {}", id));
}

}  // namespace vesk::cli
