#include "support/core/error_report.hpp"

#include <cstddef>
#include <string_view>

#include <fmt/format.h>

namespace vesk {
namespace {

// Writes `text` after `first_prefix`, repeating `continuation` after every line feed,
// even when the line that follows is empty or the text ends there.
void append_indented(std::string& out, std::string_view text, std::string_view first_prefix,
                     std::string_view continuation) {
  out += first_prefix;
  for (char c : text) {
    out += c;
    if (c == '\n') out += continuation;
  }
}

}  // namespace

std::string error_report(const Error& error) {
  std::string out = "Error: " + error.message();
  const auto& causes = error.causes();
  if (!causes.empty()) out += "\n\nCaused by:";
  const bool numbered = causes.size() > 1;
  for (std::size_t i = 0; i < causes.size(); ++i) {
    out += '\n';
    if (numbered) {
      append_indented(out, causes[i], fmt::format("{:>5}: ", i), "       ");
    } else {
      append_indented(out, causes[i], "    ", "    ");
    }
  }
  out += '\n';
  return out;
}

}  // namespace vesk
