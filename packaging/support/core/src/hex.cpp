/*
 * Converts bytes to lowercase hex and back, and gives decoding failures a display message and a
 * debug form. Decoding checks the length first, then each pair of digits in order, so the
 * character reported is the leftmost bad one.
 */
#include "support/core/hex.hpp"

#include <fmt/format.h>

#include "support/core/quote.hpp"

namespace vesk {

std::optional<unsigned> hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

std::string HexDecodeError::message() const {
  switch (kind) {
    case Kind::InvalidHexCharacter:
      return fmt::format("Invalid character {} at position {}", quote_char(c), index);
    case Kind::OddLength:
      return "Odd number of digits";
    case Kind::InvalidStringLength:
      return "Invalid string length";
  }
  // Reached only when `kind` holds a value outside the enumeration.
  return {};
}

std::string HexDecodeError::debug() const {
  switch (kind) {
    case Kind::InvalidHexCharacter:
      return fmt::format("InvalidHexCharacter {{ c: {}, index: {} }}", quote_char(c), index);
    case Kind::OddLength:
      return "OddLength";
    case Kind::InvalidStringLength:
      return "InvalidStringLength";
  }
  return {};
}

std::string encode_hex(ByteView bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // Each byte fills two characters: 0xA7 gives digits[0xA], 'a', at 2i and digits[7], '7', at
  // 2i+1.
  out.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0x0f];
  }
  return out;
}

std::expected<Bytes, HexDecodeError> decode_hex(std::string_view text) {
  // A default HexDecodeError is OddLength, so "abc" fails here before any character is looked at.
  if (text.size() % 2 != 0) return std::unexpected(HexDecodeError{});
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    for (std::size_t j = i; j < i + 2; ++j) {
      if (!hex_digit_value(text[j])) {
        // Going through unsigned char turns a byte above 0x7F into code point 0x80 to 0xFF, not a
        // negative value.
        auto c = static_cast<unsigned char>(text[j]);
        return std::unexpected(
            HexDecodeError{HexDecodeError::Kind::InvalidHexCharacter, char32_t{c}, j});
      }
    }
    out.push_back(
        static_cast<std::uint8_t>(*hex_digit_value(text[i]) * 16 + *hex_digit_value(text[i + 1])));
  }
  return out;
}

}  // namespace vesk
