#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "support/core/bytes.hpp"

namespace vesk {

// Why a text is not hex. The kinds keep the decoder's check order: an odd length is
// reported before any character is looked at.
struct HexDecodeError {
  enum class Kind { InvalidHexCharacter, OddLength, InvalidStringLength };
  Kind kind = Kind::OddLength;
  char32_t c = 0;         // InvalidHexCharacter: the byte, taken as a code point
  std::size_t index = 0;  // InvalidHexCharacter: its byte position

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const HexDecodeError&, const HexDecodeError&) = default;
};

// Lowercase hex, high nibble first.
std::string encode_hex(ByteView bytes);

// Whole-text decoding; digits of either case.
std::expected<Bytes, HexDecodeError> decode_hex(std::string_view text);

// The value of one hex digit of either case (0 to 15); none for any other character.
// For readers that meet hex digits inside a larger text, such as a string's Unicode escape.
std::optional<unsigned> hex_digit_value(char c);

}  // namespace vesk
