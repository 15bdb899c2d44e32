/*
 * Stores parsed arguments as a map from id to the strings given for it, in command-line order,
 * along with the path of subcommands chosen. Single-value readers take the first string of a list
 * and convert it on read, while list readers convert every string. An absent id gives nullopt or
 * an empty list rather than an error.
 */
#include "support/cli/matches.hpp"

#include <charconv>

namespace vesk::cli {
namespace {

// std::from_chars does not accept a leading '+', so one is dropped first; "+12" reads as 12.
std::int64_t to_integer(const std::string& text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::int64_t value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

}  // namespace

std::string_view Matches::subcommand() const {
  return command_path_.empty() ? std::string_view{} : std::string_view{command_path_.back()};
}

bool Matches::contains(std::string_view id) const {
  return values(id) != nullptr;
}

bool Matches::flag(std::string_view id) const {
  const auto* found = values(id);
  // Only a first value of exactly "true" counts as set; an absent id reads as false.
  return found != nullptr && found->front() == "true";
}

void Matches::add_value(std::string_view id, std::string value) {
  auto it = values_.find(id);
  // The first value for an id creates its list and later ones append, so repeats keep their order
  // and each list made here holds at least one value.
  if (it == values_.end()) it = values_.emplace(std::string(id), std::vector<std::string>{}).first;
  it->second.push_back(std::move(value));
}

const std::vector<std::string>* Matches::values(std::string_view id) const {
  auto it = values_.find(id);
  return it == values_.end() ? nullptr : &it->second;
}

std::optional<std::filesystem::path> Matches::path(std::string_view id) const {
  const auto* found = values(id);
  if (found == nullptr) return std::nullopt;
  return std::filesystem::path(found->front());
}

std::optional<std::string> Matches::text(std::string_view id) const {
  const auto* found = values(id);
  if (found == nullptr) return std::nullopt;
  return found->front();
}

std::optional<std::int64_t> Matches::integer(std::string_view id) const {
  const auto* found = values(id);
  if (found == nullptr) return std::nullopt;
  return to_integer(found->front());
}

std::vector<std::filesystem::path> Matches::paths(std::string_view id) const {
  std::vector<std::filesystem::path> out;
  if (const auto* found = values(id)) out.assign(found->begin(), found->end());
  return out;
}

std::vector<std::string> Matches::texts(std::string_view id) const {
  const auto* found = values(id);
  return found == nullptr ? std::vector<std::string>{} : *found;
}

std::vector<std::int64_t> Matches::integers(std::string_view id) const {
  std::vector<std::int64_t> out;
  if (const auto* found = values(id)) {
    for (const auto& text : *found) out.push_back(to_integer(text));
  }
  return out;
}

}  // namespace vesk::cli
