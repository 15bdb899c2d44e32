/*
 * Gives SigningKey its hex views of the wrapped Ed25519Key `key_`, and creates new keys through
 * Ed25519Key::generate.
 */
#include "runtime_bundle/keys/signing_key.hpp"

#include "support/core/hex.hpp"

namespace vesk {

std::string SigningKey::public_hex() const {
  return encode_hex(key_.public_key());
}

std::string SigningKey::secret_hex() const {
  return encode_hex(key_.secret());
}

SigningKey generate_signing_key() {
  return SigningKey(Ed25519Key::generate());
}

}  // namespace vesk
