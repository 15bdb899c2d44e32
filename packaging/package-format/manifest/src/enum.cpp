/*
 * Builds the expected-spellings part of enum error text: `a`, or `a` or `b`, or one of `a`, `b`,
 * `c` for three or more.
 */
#include "package_format/manifest/enum.hpp"

namespace vesk {

std::string expected_spellings_text(std::span<const std::string_view> spellings) {
  std::string out;
  if (spellings.size() >= 3) out += "one of ";
  for (std::size_t i = 0; i < spellings.size(); ++i) {
    if (i > 0) out += spellings.size() == 2 ? " or " : ", ";
    out += '`';
    out += spellings[i];
    out += '`';
  }
  return out;
}

}  // namespace vesk
