#pragma once

#include <string>
#include <string_view>

namespace vesk {

// Case folding of ASCII letters alone: only A to Z change; every other byte, those of
// non-ASCII letters included, stays. Protocol names, URL schemes, header names and hex
// keys are compared this way, whatever the locale.
inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lowercase(std::string_view text);

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace vesk
