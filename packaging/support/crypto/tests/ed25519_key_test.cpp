#include "support/crypto/ed25519_key.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/core/hex.hpp"

namespace vesk {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> from_hex(std::string_view hex) {
  auto bytes = decode_hex(hex);
  std::array<std::uint8_t, N> out{};
  if (bytes && bytes->size() == N) std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

// The first test vector of the Ed25519 definition (RFC 8032, 7.1): an empty message.
constexpr std::string_view kSecret =
    "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr std::string_view kPublic =
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr std::string_view kSignature =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
    "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";

TEST(Ed25519Key, MatchesThePublishedVector) {
  const Ed25519Key key(from_hex<32>(kSecret));
  EXPECT_EQ(encode_hex(key.public_key()), kPublic);
  EXPECT_EQ(encode_hex(key.secret()), kSecret);
  const auto signature = key.sign({});
  EXPECT_EQ(encode_hex(signature), kSignature);
  EXPECT_TRUE(verify_ed25519(key.public_key(), {}, signature));

  const Ed25519Key copy = key;
  EXPECT_EQ(copy.sign(as_bytes(std::string_view("m"))), key.sign(as_bytes(std::string_view("m"))));
}

TEST(Ed25519Key, GeneratedKeysDifferAndVerify) {
  const Ed25519Key a = Ed25519Key::generate();
  const Ed25519Key b = Ed25519Key::generate();
  EXPECT_NE(a.public_key(), b.public_key());
  const auto message = as_bytes(std::string_view("message"));
  EXPECT_TRUE(verify_ed25519(a.public_key(), message, a.sign(message)));
  EXPECT_FALSE(verify_ed25519(b.public_key(), message, a.sign(message)));
}

TEST(VerifyEd25519, RefusesTamperingAndCraftedKeys) {
  const Ed25519Key key(from_hex<32>(kSecret));
  const auto message = as_bytes(std::string_view("signed bytes"));
  const Ed25519Signature good = key.sign(message);
  Ed25519Signature flipped = good;
  flipped[10] ^= 1;
  // S at or above the group order: the same signature's S plus the order would pass a
  // lax check of the equation alone.
  Ed25519Signature high_s = good;
  std::fill(high_s.begin() + 32, high_s.end(), 0xff);
  // The neutral point as key and R with S = 0 satisfies the plain equation for any
  // message; strict verification refuses the small-order key.
  const auto neutral = from_hex<32>("01" + std::string(62, '0'));
  Ed25519Signature forged{};
  std::copy(neutral.begin(), neutral.end(), forged.begin());

  struct Case {
    const char* name;
    Ed25519PublicKey key;
    std::string message;
    Ed25519Signature signature;
  };
  const Case cases[] = {
      {"another message", key.public_key(), "signed bytez", good},
      {"flipped signature bit", key.public_key(), "signed bytes", flipped},
      {"non-canonical S", key.public_key(), "signed bytes", high_s},
      {"small-order key", neutral, "anything", forged},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(verify_ed25519(c.key, as_bytes(c.message), c.signature)) << c.name;
  }
  EXPECT_TRUE(verify_ed25519(key.public_key(), message, good));
}

TEST(Ed25519PointDecodes, TellsCurvePointsFromOtherBytes) {
  const Ed25519Key key(from_hex<32>(kSecret));
  EXPECT_TRUE(ed25519_point_decodes(key.public_key()));
  // Small order, yet a point: the verification refuses it, not the decoding.
  EXPECT_TRUE(ed25519_point_decodes(from_hex<32>("01" + std::string(62, '0'))));
  // y = 2 has no x on the curve.
  EXPECT_FALSE(ed25519_point_decodes(from_hex<32>("02" + std::string(62, '0'))));
}

}  // namespace
}  // namespace vesk
