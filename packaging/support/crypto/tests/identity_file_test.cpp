/*
 * Tests the two identity file layouts and the reader. Each layout is exact text holding the secret
 * as hex under secret_key_hex, and it reads back to the same public key. A bad file yields an
 * error kind and a detail that never contain the secret's digits.
 */
#include "support/crypto/identity_file.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

constexpr std::string_view kSecret =
    "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

Ed25519Key test_key() {
  auto bytes = decode_hex(kSecret);
  Ed25519Secret secret{};
  std::copy(bytes->begin(), bytes->end(), secret.begin());
  return Ed25519Key(secret);
}

TEST(IdentityFile, EachLayoutIsFixedAndReadsBack) {
  const Ed25519Key key = test_key();
  const std::pair<std::string, std::string> layouts[] = {
      {indented_identity_text(key).text(),
       "{\n  \"secret_key_hex\": \"" + std::string(kSecret) + "\"\n}"},
      {one_line_identity_text(key).text(),
       "{\"secret_key_hex\":\"" + std::string(kSecret) + "\"}\n"},
  };
  // The one-line layout ends in a newline and the indented one does not; both are compared byte
  // for byte.
  for (const auto& [text, expected] : layouts) {
    EXPECT_EQ(text, expected);
    auto read = read_identity_key(text, "File");
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_EQ(read->public_key(), key.public_key());
  }
}

TEST(IdentityFile, ReadErrorsNameTheFaultNeverTheSecret) {
  using Kind = IdentityReadError::Kind;
  // 62 hex digits decode to 31 bytes, the length the Length case reports; the Hex case appends two
  // bad digits starting at position 62.
  const std::string secret_like(62, '7');
  struct Case {
    std::string text;
    Kind kind;
    std::string detail;
  };
  const Case cases[] = {
      {"{\"secret_key_hex\": 7}", Kind::Json, "invalid type: integer, expected a string"},
      {"{}", Kind::Json, "missing field `secret_key_hex`"},
      {"{\"secret_key_hex\": \"" + secret_like + "zz\"}", Kind::Hex,
       "Invalid character 'z' at position 62"},
      {"{\"secret_key_hex\": \"" + secret_like + "\"}", Kind::Length, "31"},
  };
  for (const auto& c : cases) {
    auto read = read_identity_key(c.text, "File");
    ASSERT_FALSE(read.has_value()) << c.text;
    const auto& error = read.error();
    EXPECT_EQ(error.kind, c.kind) << c.text;
    std::string detail = c.kind == Kind::Json  ? error.json.message
                         : c.kind == Kind::Hex ? error.hex.message()
                                               : std::to_string(error.length);
    EXPECT_NE(detail.find(c.detail), std::string::npos) << detail;
    // No message may echo the secret-like digits.
    EXPECT_EQ(detail.find(secret_like), std::string::npos) << detail;
  }
}

}  // namespace
}  // namespace vesk
