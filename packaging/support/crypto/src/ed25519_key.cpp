#include "support/crypto/ed25519_key.hpp"

#include <sodium.h>

#include <cstdlib>

namespace vesk {
namespace {

void require_sodium() {
  if (sodium_init() < 0) std::abort();
}

}  // namespace

Ed25519Key::Ed25519Key(const Ed25519Secret& secret) : secret_(secret) {
  require_sodium();
  crypto_sign_ed25519_seed_keypair(public_key_.data(), expanded_.data(), secret.data());
}

Ed25519Key::~Ed25519Key() {
  sodium_memzero(secret_.data(), secret_.size());
  sodium_memzero(expanded_.data(), expanded_.size());
}

Ed25519Key Ed25519Key::generate() {
  require_sodium();
  Ed25519Secret secret{};
  // libsodium takes the bytes from getrandom (or /dev/urandom once /dev/random is
  // ready) and aborts the process when the source fails.
  randombytes_buf(secret.data(), secret.size());
  Ed25519Key key(secret);
  sodium_memzero(secret.data(), secret.size());
  return key;
}

Ed25519Signature Ed25519Key::sign(ByteView message) const {
  Ed25519Signature signature{};
  crypto_sign_ed25519_detached(signature.data(), nullptr, message.data(), message.size(),
                               expanded_.data());
  return signature;
}

bool verify_ed25519(const Ed25519PublicKey& key, ByteView message,
                    const Ed25519Signature& signature) {
  if (sodium_init() < 0) return false;
  return crypto_sign_ed25519_verify_detached(signature.data(), message.data(), message.size(),
                                             key.data()) == 0;
}

bool ed25519_key_is_valid(const Ed25519PublicKey& key) {
  return sodium_init() >= 0 && crypto_core_ed25519_is_valid_point(key.data()) == 1;
}

// Adding decodes both operands and fails exactly when one of them has no point; the base
// point is a fine partner.
bool ed25519_point_decodes(const Ed25519PublicKey& key) {
  require_sodium();
  std::uint8_t base[crypto_core_ed25519_BYTES];
  std::uint8_t one[crypto_core_ed25519_SCALARBYTES] = {1};
  if (crypto_scalarmult_ed25519_base_noclamp(base, one) != 0) std::abort();
  std::uint8_t sum[crypto_core_ed25519_BYTES];
  return crypto_core_ed25519_add(sum, key.data(), base) == 0;
}

}  // namespace vesk
