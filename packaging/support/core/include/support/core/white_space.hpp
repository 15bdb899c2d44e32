#pragma once

#include <string_view>

namespace vesk {

// Whether a character has the Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without leading and trailing White_Space characters. Bytes that are not valid
// UTF-8 are not white space and stay.
std::string_view trim_white_space(std::string_view text);

// Whether nothing is left of the text once white space is trimmed.
inline bool is_blank(std::string_view text) {
  return trim_white_space(text).empty();
}

}  // namespace vesk
