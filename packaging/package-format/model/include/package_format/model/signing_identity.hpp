#pragma once

#include <array>
#include <cstdint>
#include <expected>

#include "package_format/model/keys.hpp"
#include "package_format/model/pack_error.hpp"
#include "support/core/bytes.hpp"
#include "support/crypto/ed25519_key.hpp"

namespace vesk {

// An Ed25519 signing key: the 32-byte secret and the public key derived from it once.
// The secret is wiped when the identity goes away.
class SigningIdentity {
 public:
  static SigningIdentity from_secret(const std::array<std::uint8_t, 32>& secret);
  explicit SigningIdentity(const Ed25519Key& key) : key_(key) {}

  SigningIdentity(const SigningIdentity& other) = default;
  SigningIdentity& operator=(const SigningIdentity& other) = default;

  const PublicKey& public_key() const { return key_.public_key(); }
  const std::array<std::uint8_t, 32>& secret() const { return key_.secret(); }
  const Ed25519Key& key() const { return key_; }

 private:
  Ed25519Key key_;
};

// A fresh identity from the operating system's random source; stops the process
// if that source fails.
SigningIdentity generate_signing_identity();

// Pure Ed25519 (no context, no pre-hash); deterministic.
std::expected<Signature, PackError> sign_with_identity(const SigningIdentity& identity,
                                                       ByteView message);

}  // namespace vesk
