#pragma once

#include <array>
#include <cstdint>

#include "support/core/bytes.hpp"

namespace vesk {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Secret = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

// An Ed25519 key pair made from its 32-byte secret, the public key derived once. The
// secret is wiped when the key goes away and never printed.
class Ed25519Key {
 public:
  explicit Ed25519Key(const Ed25519Secret& secret);
  Ed25519Key(const Ed25519Key& other) = default;
  Ed25519Key& operator=(const Ed25519Key& other) = default;
  ~Ed25519Key();

  // A fresh key from the operating system's random source; a failing source ends the
  // process, since no safe key can be made without it.
  static Ed25519Key generate();

  const Ed25519PublicKey& public_key() const { return public_key_; }
  const Ed25519Secret& secret() const { return secret_; }

  // Pure Ed25519 over `message`: deterministic, no context, no pre-hash.
  Ed25519Signature sign(ByteView message) const;

 private:
  Ed25519Secret secret_{};
  std::array<std::uint8_t, 64> expanded_{};  // the signing library's secret-key form
  Ed25519PublicKey public_key_{};
};

// Strict Ed25519 verification: small-order keys and non-canonical encodings are refused,
// so a crafted key cannot make a forged signature verify.
bool verify_ed25519(const Ed25519PublicKey& key, ByteView message,
                    const Ed25519Signature& signature);

// Whether the 32 bytes are a key a signature could verify against: a canonical encoding
// of a curve point outside the small-order subgroup.
bool ed25519_key_is_valid(const Ed25519PublicKey& key);

// Whether the 32 bytes encode a point of the curve at all (small-order points included).
bool ed25519_point_decodes(const Ed25519PublicKey& key);

}  // namespace vesk
