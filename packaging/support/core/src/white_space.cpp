/*
 * Tests code points against Unicode's White_Space property and trims that white space from both
 * ends of UTF-8 text. A byte that decode_utf8_at cannot decode counts as non-space and is kept.
 */
#include "support/core/white_space.hpp"

#include <cstddef>

#include "support/core/utf8.hpp"

namespace vesk {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  // One forward pass: remember where the first and the last non-space character lie.
  std::size_t begin = text.size();
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto step = decode_utf8_at(text, pos);
    std::size_t length = step ? step->length : 1;
    if (!step || !is_white_space(step->code_point)) {
      if (begin == text.size()) begin = pos;
      end = pos + length;
    }
    pos += length;
  }
  // Empty or all-space text gives an empty view at its start.
  if (begin >= end) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

}  // namespace vesk
