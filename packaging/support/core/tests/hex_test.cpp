/*
 * Tests encode_hex, decode_hex and hex_digit_value. It covers lowercase output with the high
 * nibble first, input in either case, each refusal with its message and debug text, and a round
 * trip over all 256 byte values.
 */
#include "support/core/hex.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <optional>

namespace vesk {
namespace {

TEST(Hex, EncodesLowercaseHighNibbleFirst) {
  Bytes bytes{0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(encode_hex(bytes), "000fa5ff");
}

TEST(Hex, DecodesEitherCase) {
  EXPECT_EQ(decode_hex("00FfA5"), (Bytes{0x00, 0xff, 0xa5}));
  // Zero digits is an even count, so empty input gives no bytes.
  EXPECT_EQ(decode_hex(""), Bytes{});
}

struct HexFailure {
  std::string input;
  std::string message;
  std::string debug;
};

// Length is checked before characters: "xyz" and " " fail as odd, while "  " reaches the character
// check and fails at index 0.
TEST(Hex, RefusalsInCheckOrder) {
  const HexFailure cases[] = {
      {"abc", "Odd number of digits", "OddLength"},
      {"xyz", "Odd number of digits", "OddLength"},  // length before characters
      {" ", "Odd number of digits", "OddLength"},
      {"  ", "Invalid character ' ' at position 0", "InvalidHexCharacter { c: ' ', index: 0 }"},
      {"0g", "Invalid character 'g' at position 1", "InvalidHexCharacter { c: 'g', index: 1 }"},
      {"g0zz", "Invalid character 'g' at position 0", "InvalidHexCharacter { c: 'g', index: 0 }"},
      // A byte of a multi-byte sequence shows as the Latin-1 character of that value.
      {"\xC3\xA9", "Invalid character '\xC3\x83' at position 0",
       "InvalidHexCharacter { c: '\xC3\x83', index: 0 }"},
      {"0\n", "Invalid character '\\n' at position 1",
       "InvalidHexCharacter { c: '\\n', index: 1 }"},
  };
  for (const auto& c : cases) {
    auto r = decode_hex(c.input);
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(r.error().debug(), c.debug);
  }
}

// Every byte, against the standard library's reading of one base-16 digit.
TEST(Hex, DigitValueAgreesWithFromChars) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(&c, &c + 1, value, 16);
    // A byte counts as a digit only when from_chars consumes it whole.
    bool digit = ec == std::errc() && end == &c + 1;
    EXPECT_EQ(hex_digit_value(c), digit ? std::optional(value) : std::nullopt) << b;
  }
}

TEST(Hex, RoundTripsEveryByte) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(decode_hex(encode_hex(all)), all);
}

}  // namespace
}  // namespace vesk
