/*
 * Folds only A to Z, byte by byte, to lowercase or compare texts, whatever the locale.
 */
#include "support/core/ascii_case.hpp"

#include <algorithm>

namespace vesk {

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Texts of unequal length compare false.
  return std::ranges::equal(a, b, {}, ascii_lower, ascii_lower);
}

}  // namespace vesk
