/*
 * Checks SigningKey against the RFC 8032 test 1 vector. The 32 secret bytes must give the expected
 * public key. Signing the empty message must give the expected 64-byte signature, which Ed25519's
 * deterministic nonce fixes.
 */
#include "runtime_bundle/keys/signing_key.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/core/hex.hpp"

namespace vesk {
namespace {

// RFC 8032, test 1.
const std::string kSecret = "9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f";
const std::string kPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

TEST(SigningKey, SignsDeterministicallyAsRfc8032) {
  auto secret = decode_hex(kSecret);
  std::array<std::uint8_t, 32> bytes{};
  std::copy(secret->begin(), secret->end(), bytes.begin());
  SigningKey key(bytes);
  EXPECT_EQ(key.public_hex(), kPublic);
  EXPECT_EQ(encode_hex(key.sign({})),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
            "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
}

}  // namespace
}  // namespace vesk
