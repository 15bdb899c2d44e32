/*
 * Tests the text forms of keys and signatures: round trips, case handling, an absent signature,
 * and the exact wording of each refusal.
 */
#include "package_format/key_text.hpp"

#include <gtest/gtest.h>

#include <cctype>

namespace vesk {
namespace {

TEST(KeyText, PublicKeyReadsEitherCaseAndPrintsLowercase) {
  PublicKeyBytes key{};
  // The bytes run 0xA0 to 0xBF, so every one prints as two letters-or-digits and the case of the
  // output shows.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xA0 + i);
  auto text = public_key_text(key);
  EXPECT_EQ(text, "ed25519:a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf");
  EXPECT_EQ(parse_public_key(text), key);
  // Dropping the 8 characters of "ed25519:" leaves just the hex digits to uppercase.
  std::string upper_hex(text.substr(8));
  for (auto& c : upper_hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(parse_public_key("ed25519:" + upper_hex), key);
}

TEST(KeyText, SignatureMayBeAbsent) {
  // Empty text is a success that holds no signature, not an error.
  EXPECT_EQ(parse_signature_hex("").value(), std::nullopt);
  // 128 'F' characters decode to 64 bytes of 0xFF. Index 63 checks the last one.
  auto signature = parse_signature_hex(std::string(128, 'F')).value();
  ASSERT_TRUE(signature.has_value());
  EXPECT_EQ((*signature)[63], 0xFF);
}

struct KeyFailure {
  // Picks which parser the case is run through.
  std::string text;
  bool signature;
  std::string message;
};

TEST(KeyText, RefusalsAndTheirMessages) {
  // The prefix is matched case-sensitively. "ed25519:" alone decodes to 0 bytes, 66 zeros decode
  // to 33 bytes, and 126 zeros decode to 63 bytes. A single space fails the odd-length check
  // before any character is examined.
  const KeyFailure cases[] = {
      {"", false, "expected `ed25519:<hex>` form, got \"\""},
      {"ED25519:" + std::string(64, '0'), false,
       "expected `ed25519:<hex>` form, got \"ED25519:" + std::string(64, '0') + "\""},
      {"ed25519", false, "expected `ed25519:<hex>` form, got \"ed25519\""},
      {"ed25519:", false, "expected 32 bytes, got 0"},
      {"ed25519:abc", false, "hex decode failed: Odd number of digits"},
      {"ed25519:0g" + std::string(62, '0'), false,
       "hex decode failed: Invalid character 'g' at position 1"},
      {"ed25519:" + std::string(66, '0'), false, "expected 32 bytes, got 33"},
      {std::string(126, '0'), true, "expected 64 bytes, got 63"},
      {" ", true, "hex decode failed: Odd number of digits"},
      {"  ", true, "hex decode failed: Invalid character ' ' at position 0"},
  };
  for (const auto& c : cases) {
    auto message = c.signature ? parse_signature_hex(c.text).error().message()
                               : parse_public_key(c.text).error().message();
    EXPECT_EQ(message, c.message) << c.text;
  }
}

}  // namespace
}  // namespace vesk
