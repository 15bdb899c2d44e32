/*
 * Tests the text forms of keys and signatures: a public key is "ed25519:" followed by hex, and a
 * signature is bare hex where empty text means unsigned. Exact refusal messages show the check
 * order: prefix, then hex decoding, then byte count.
 */
#include "package_format/model/keys.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

const std::string kHex64 = "0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9";

TEST(KeyText, PublicKeyRoundTripsAndAcceptsNonPoints) {
  // Every byte 0xff is not a valid curve point; the text form does not care.
  PublicKey key;
  key.fill(0xff);
  std::string text = public_key_text(key);
  // 32 bytes at two lowercase digits each give 64 characters after the prefix.
  EXPECT_EQ(text, "ed25519:" + std::string(64, 'f'));
  EXPECT_EQ(parse_public_key(text).value(), key);
}

TEST(KeyText, Refusals) {
  // The prefix is matched case-sensitively, and an empty hex part decodes to 0 bytes, failing the
  // length check.
  const std::pair<std::string, std::string> key_cases[] = {
      {"", "expected `ed25519:<hex>` form, got \"\""},
      {"ED25519:" + kHex64, "expected `ed25519:<hex>` form, got \"ED25519:" + kHex64 + "\""},
      {"ed25519:", "expected 32 bytes, got 0"},
      {"ed25519:abc", "hex decode failed: Odd number of digits"},
      {"ed25519:" + kHex64 + "ab", "expected 32 bytes, got 33"},
  };
  for (const auto& [input, message] : key_cases) {
    auto r = parse_public_key(input);
    ASSERT_FALSE(r) << input;
    EXPECT_EQ(r.error().message(), message);
  }
  // A single space fails for its odd length before any character is examined. In the prefixed
  // text, the colon sits at position 7.
  const std::pair<std::string, std::string> signature_cases[] = {
      {std::string(126, 'a'), "expected 64 bytes, got 63"},
      {" ", "hex decode failed: Odd number of digits"},
      {"  ", "hex decode failed: Invalid character ' ' at position 0"},
      {"ed25519:" + kHex64, "hex decode failed: Invalid character ':' at position 7"},
  };
  for (const auto& [input, message] : signature_cases) {
    auto r = parse_signature_hex(input);
    ASSERT_FALSE(r) << input;
    EXPECT_EQ(r.error().message(), message);
  }
}

TEST(KeyText, SignatureTextEmptyMeansUnsigned) {
  // Empty text parses to no signature rather than an error.
  EXPECT_EQ(parse_signature_hex("").value(), std::nullopt);
  Signature sig;
  for (std::size_t i = 0; i < sig.size(); ++i) sig[i] = static_cast<std::uint8_t>(i);
  std::string text = signature_text(sig);
  EXPECT_EQ(text.size(), 128u);
  EXPECT_EQ(parse_signature_hex(text).value(), std::optional<Signature>{sig});
  EXPECT_EQ(signature_text(std::nullopt), "");
}

}  // namespace
}  // namespace vesk
