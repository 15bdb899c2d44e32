#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// Whether a byte continues a UTF-8 sequence (10xxxxxx) rather than starting one.
inline bool is_utf8_continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// One step of UTF-8 decoding: the code point at `pos` and its length in bytes,
// or none when the bytes there are not a valid, shortest-form sequence.
struct Utf8Step {
  char32_t code_point;
  std::size_t length;
};
std::optional<Utf8Step> decode_utf8_at(std::string_view text, std::size_t pos);

// Length of the longest prefix of an invalid sequence at `pos` (at least 1):
// the unit that one replacement character stands for.
std::size_t invalid_utf8_run(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);

// Why a text is not UTF-8, for its first bad sequence: "invalid utf-8 sequence of {n}
// bytes from index {i}", or "incomplete utf-8 byte sequence from index {i}" when the text
// ends inside a sequence. None for valid UTF-8.
std::optional<std::string> utf8_error(std::string_view text);

// The text with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// Appends the UTF-8 encoding of `c` (which must be a Unicode scalar value).
void append_utf8(std::string& out, char32_t c);

// Number of characters in valid UTF-8 text (invalid bytes count one each).
std::size_t utf8_length(std::string_view text);

}  // namespace vesk
