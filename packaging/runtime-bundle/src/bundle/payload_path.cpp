/*
 * Checks names taken from a bundle: whether a payload path is an acceptable relative,
 * slash-separated path, and whether text contains a control character.
 */
#include "runtime_bundle/bundle/payload_path.hpp"

#include "support/core/terminal_control.hpp"
#include "support/core/utf8.hpp"

namespace vesk {

bool breaks_payload_path_rules(std::string_view path) {
  if (path.empty() || path == "bundle.toml") return true;
  if (path.find('\\') != std::string_view::npos) return true;
  std::size_t pos = 0;
  // The <= bound also examines the segment after a final slash. For "lib/" the second pass has pos
  // 4, finds no slash and sees an empty segment, so the path is refused. A leading or doubled
  // slash is refused the same way.
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    if (part.empty() || part == "." || part == "..") return true;
    pos = end + 1;
  }
  return false;
}

bool has_control_character(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto step = decode_utf8_at(text, pos);
    // Bytes that do not decode as UTF-8 are skipped one at a time and never count as control
    // characters.
    if (!step) {
      ++pos;
      continue;
    }
    if (is_control_char(step->code_point)) return true;
    pos += step->length;
  }
  return false;
}

}  // namespace vesk
