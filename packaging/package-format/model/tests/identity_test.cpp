/*
 * Tests the signing identity in two groups: key derivation, signing and strict verification
 * against published Ed25519 vectors, and loading an identity from a JSON file. The vectors feed
 * both groups, since the file tests load the first vector's secret and expect its public key. File
 * tests write each text into a scratch directory through the IdentityFiles fixture, call
 * load_identity on that path, and check either the derived key or the exact error message and
 * cause.
 */
#include "package_format/model/identity.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/core/hex.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

// RFC 8032 section 7.1, tests 1 to 3.
struct Rfc8032Vector {
  // Every field is hex text; a message may be empty, which decodes to an empty byte string.
  std::string secret, public_key, message, signature;
};
const Rfc8032Vector kVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
     "b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f1"
     "1d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984d"
     "c6594a7c15e9716ed28dc027beceea1ec40a"},
};

// Assumes the hex decodes to exactly 32 bytes, as each vector's secret does, so the copy fills the
// whole array that from_secret takes.
std::array<std::uint8_t, 32> secret_of(const std::string& hex) {
  auto bytes = decode_hex(hex).value();
  std::array<std::uint8_t, 32> out;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

TEST(Signing, Rfc8032Vectors) {
  for (const auto& v : kVectors) {
    auto identity = SigningIdentity::from_secret(secret_of(v.secret));
    EXPECT_EQ(encode_hex(identity.public_key()), v.public_key);
    // The first vector's message is empty, so signing and verifying an empty message are covered
    // too.
    Bytes message = decode_hex(v.message).value();
    auto sig = sign_with_identity(identity, message);
    ASSERT_TRUE(sig);
    EXPECT_EQ(encode_hex(*sig), v.signature);
    EXPECT_TRUE(verify_signature(identity.public_key(), message, *sig));
    // Appending one zero byte gives a different message, which the same signature must fail to
    // verify.
    Bytes other = message;
    other.push_back(0);
    EXPECT_FALSE(verify_signature(identity.public_key(), other, *sig));
  }
}

TEST(Signing, StrictVerificationRefusesSmallOrderKey) {
  // The identity point (encoded as 1 followed by zeros) with the signature R = identity,
  // S = 0 "verifies" any message under the relaxed rule; the strict check refuses it.
  PublicKey key{};
  key[0] = 1;
  Signature sig{};
  sig[0] = 1;
  EXPECT_FALSE(verify_signature(key, to_bytes("anything"), sig));
}

TEST(Signing, GeneratedIdentitiesDifferAndSignDeterministically) {
  auto a = generate_signing_identity();
  auto b = generate_signing_identity();
  EXPECT_NE(a.public_key(), b.public_key());
  // Two signatures of the same message by the same identity must be byte-equal, so signing draws
  // no fresh randomness per call.
  EXPECT_EQ(sign_with_identity(a, to_bytes("m")), sign_with_identity(a, to_bytes("m")));
}

class IdentityFiles : public ::testing::Test {
 protected:
  testing::ScratchDir dir_;

  std::filesystem::path write(const std::string& name, const std::string& text) {
    auto path = dir_ / name;
    // Binary mode keeps the text byte for byte, so the carriage return in the whitespace case
    // reaches the loader unchanged. The temporary stream closes and flushes before the path is
    // returned, and an existing name is truncated.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

// The first vector's secret, so every accepted file must derive kVectors[0].public_key.
const std::string kSecret = kVectors[0].secret;

TEST_F(IdentityFiles, AcceptedShapesLoadTheSameKey) {
  std::string upper = kSecret;
  // An all-uppercase copy of the secret, showing that hex digits are read in either case.
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  // Surrounding whitespace and extra fields of any JSON type are ignored, and a one-element array
  // is read by position.
  const std::string texts[] = {
      "{\n  \"secret_key_hex\": \"" + kSecret + "\"\n}",  // as the package tool writes it
      "{\"secret_key_hex\":\"" + kSecret + "\"}\n",       // as the bundle tool writes it
      "{\"secret_key_hex\":\"" + upper + "\"}",
      " \t\r\n{\"note\": {\"a\": [1, 2.5, null, true]}, \"secret_key_hex\": \"" + kSecret +
          "\", \"x\": []}  \n",
      "[\"" + kSecret + "\"]",
      "{\"secret\\u005fkey_hex\":\"" + kSecret + "\"}",  // escapes in the name are decoded
  };
  for (const auto& text : texts) {
    // Each iteration overwrites id.json, so every text is loaded from the same path.
    auto identity = load_identity(write("id.json", text));
    ASSERT_TRUE(identity) << text << ": " << identity.error().message();
    EXPECT_EQ(encode_hex(identity->public_key()), kVectors[0].public_key) << text;
  }
}

// One refused identity file: the expected top-level message and the start of its single cause.
struct BadFile {
  std::string text;
  std::string message;
  std::string cause_prefix;  // empty: no cause
};

TEST_F(IdentityFiles, Refusals) {
  const std::string s = kSecret;
  // For the hex cases, 63 digits are odd, while 62 decode to 31 bytes and 66 to 33. Both of those
  // fail the 32-byte check with no cause, and a non-hex first character is reported at position 0.
  const BadFile cases[] = {
      {"", "parse identity JSON", "EOF while parsing a value at line 1 column 0"},
      {"{\"secret_key_hex\":\"" + s + "\"} x", "parse identity JSON",
       "trailing characters at line 1 column "},
      {"{\"secret_key_hex\":\"" + s + "\",\"secret_key_hex\":\"" + s + "\"}", "parse identity JSON",
       "duplicate field `secret_key_hex` at line 1 column "},
      {"{\"other\": 1}", "parse identity JSON", "missing field `secret_key_hex` at line 1 column "},
      {"{\"secret_key_hex\": 5}", "parse identity JSON",
       "invalid type: integer, expected a string at line 1 column "},
      {"\"" + s + "\"", "parse identity JSON",
       "invalid type: string, expected struct IdentityFile at line 1 column "},
      {"[]", "parse identity JSON",
       "invalid length 0, expected struct IdentityFile with 1 element at line 1 column "},
      {"[\"" + s + "\", \"" + s + "\"]", "parse identity JSON",
       "trailing characters at line 1 column "},
      {"[\"" + s + "\",]", "parse identity JSON", "trailing comma at line 1 column "},
      {"{\"secret_key_hex\":\"" + s.substr(0, 63) + "\"}", "identity secret-key hex",
       "Odd number of digits"},
      {"{\"secret_key_hex\":\"" + s.substr(0, 62) + "\"}", "identity secret-key must be 32 bytes",
       ""},
      {"{\"secret_key_hex\":\"" + s + "00\"}", "identity secret-key must be 32 bytes", ""},
      {"{\"secret_key_hex\":\"z" + s.substr(1) + "\"}", "identity secret-key hex",
       "Invalid character 'z' at position 0"},
  };
  for (const auto& c : cases) {
    auto r = load_identity(write("bad.json", c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
    // An empty prefix marks the length check after decoding, which carries no cause.
    if (c.cause_prefix.empty()) {
      EXPECT_TRUE(r.error().causes().empty()) << c.text;
      continue;
    }
    ASSERT_EQ(r.error().causes().size(), 1u) << c.text;
    // Only the start of the cause is compared, because the reported column depends on the input.
    EXPECT_TRUE(r.error().causes()[0].starts_with(c.cause_prefix))
        << c.text << " -> " << r.error().causes()[0];
    // The secret never shows in an error.
    EXPECT_EQ(r.error().causes()[0].find(s.substr(0, 16)), std::string::npos) << c.text;
  }
}

TEST_F(IdentityFiles, MissingFileNamesThePath) {
  auto r = load_identity(dir_ / "absent.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read identity " + (dir_ / "absent.json").string());
  // The message names the full path that was asked for, and the single cause is the system's
  // missing-file text with its error number.
  EXPECT_EQ(r.error().causes(), std::vector<std::string>{"No such file or directory (os error 2)"});
}

}  // namespace
}  // namespace vesk
