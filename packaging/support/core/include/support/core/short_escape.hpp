#pragma once

#include <optional>

namespace vesk {

// The escapes of one letter that JSON and TOML strings share: \" \\ \b \t \n \f \r. The
// readers and writers of both take them from here; what one format adds (\/ in JSON, \u
// and \U) each handles itself. Inline, as the writers ask for every byte they write.

namespace short_escape_detail {

struct ShortEscape {
  char letter;
  char stands_for;
};

inline constexpr ShortEscape kShortEscapes[] = {
    {'"', '"'}, {'\\', '\\'}, {'b', '\b'}, {'t', '\t'}, {'n', '\n'}, {'f', '\f'}, {'r', '\r'},
};

}  // namespace short_escape_detail

// The character that a backslash and `letter` stand for; none for any other letter.
constexpr std::optional<char> short_escaped_char(char letter) {
  for (const auto& escape : short_escape_detail::kShortEscapes) {
    if (escape.letter == letter) return escape.stands_for;
  }
  return std::nullopt;
}

// The letter that, after a backslash, stands for `c`; none for any other character.
constexpr std::optional<char> short_escape_letter(char c) {
  for (const auto& escape : short_escape_detail::kShortEscapes) {
    if (escape.stands_for == c) return escape.letter;
  }
  return std::nullopt;
}

}  // namespace vesk
