#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "support/core/bytes.hpp"
#include "support/crypto/ed25519_key.hpp"

namespace vesk {

// An Ed25519 key pair made from a 32-byte secret. The secret is wiped when the key is
// dropped and never printed.
class SigningKey {
 public:
  explicit SigningKey(const std::array<std::uint8_t, 32>& secret) : key_(secret) {}
  explicit SigningKey(const Ed25519Key& key) : key_(key) {}

  const std::array<std::uint8_t, 32>& public_key() const { return key_.public_key(); }
  // The public key as 64 lowercase hex characters.
  std::string public_hex() const;
  // The secret as 64 lowercase hex characters, for the identity file alone.
  std::string secret_hex() const;
  // Plain Ed25519 over `message`: deterministic, no context, no prehash.
  Ed25519Signature sign(ByteView message) const { return key_.sign(message); }

  const Ed25519Key& key() const { return key_; }

 private:
  Ed25519Key key_;
};

// A fresh key from the operating system's random source; a failing source ends the
// process.
SigningKey generate_signing_key();

}  // namespace vesk
