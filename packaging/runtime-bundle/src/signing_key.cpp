/*
 * Implements SigningKey on libsodium's Ed25519 functions. The constructor derives `public_key_`
 * and `keypair_` from a 32-byte seed. The copy operations duplicate both arrays, and the
 * destructor clears `keypair_`. sign makes detached signatures, and generate_signing_key derives a
 * key from a fresh random seed.
 */
#include <sodium.h>

#include <cstdlib>

#include "runtime_bundle/signing_identity.hpp"
#include "support/hex.hpp"

namespace vesk {
namespace {

// sodium_init returns -1 on failure and 0 or 1 otherwise, and the process aborts rather than go on
// without the library.
void require_sodium() {
  if (sodium_init() < 0) std::abort();
}

}  // namespace

SigningKey::SigningKey(const std::array<std::uint8_t, 32>& secret) {
  require_sodium();
  crypto_sign_ed25519_seed_keypair(public_key_.data(), keypair_.data(), secret.data());
}

SigningKey::SigningKey(const SigningKey& other)
    : keypair_(other.keypair_), public_key_(other.public_key_) {}

SigningKey& SigningKey::operator=(const SigningKey& other) {
  keypair_ = other.keypair_;
  public_key_ = other.public_key_;
  return *this;
}

SigningKey::~SigningKey() {
  sodium_memzero(keypair_.data(), keypair_.size());
}

std::string SigningKey::public_hex() const {
  return encode_hex(public_key_);
}

std::string SigningKey::secret_hex() const {
  // libsodium's secret key starts with the 32-byte seed, so this gives the 64 hex digits the
  // identity file stores and the constructor accepts back.
  return encode_hex(ByteView(keypair_.data(), crypto_sign_ed25519_SEEDBYTES));
}

Ed25519Signature SigningKey::sign(ByteView message) const {
  Ed25519Signature signature{};
  // The signature length is not asked for, because a detached Ed25519 signature is always 64
  // bytes.
  crypto_sign_ed25519_detached(signature.data(), nullptr, message.data(), message.size(),
                               keypair_.data());
  return signature;
}

SigningKey generate_signing_key() {
  require_sodium();
  std::array<std::uint8_t, 32> secret{};
  // libsodium takes the bytes from getrandom (or /dev/urandom once /dev/random is
  // ready) and aborts the process when the source fails.
  randombytes_buf(secret.data(), secret.size());
  SigningKey key(secret);
  // The key holds its own derived keypair, so the seed is cleared.
  sodium_memzero(secret.data(), secret.size());
  return key;
}

}  // namespace vesk
