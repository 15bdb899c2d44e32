#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "runtime_bundle/bundle_error.hpp"
#include "support/bytes.hpp"
#include "support/error.hpp"

namespace vesk {

using Ed25519Signature = std::array<std::uint8_t, 64>;

// An Ed25519 key pair made from a 32-byte secret. The secret is wiped when the key is
// dropped and never printed.
class SigningKey {
 public:
  explicit SigningKey(const std::array<std::uint8_t, 32>& secret);
  SigningKey(const SigningKey&);
  SigningKey& operator=(const SigningKey&);
  ~SigningKey();

  const std::array<std::uint8_t, 32>& public_key() const { return public_key_; }
  // The public key as 64 lowercase hex characters.
  std::string public_hex() const;
  // The secret as 64 lowercase hex characters, for the identity file alone.
  std::string secret_hex() const;
  // Plain Ed25519 over `message`: deterministic, no context, no prehash.
  Ed25519Signature sign(ByteView message) const;

 private:
  std::array<std::uint8_t, 64> keypair_{};  // the secret, then the public key
  std::array<std::uint8_t, 32> public_key_{};
};

// Reads an identity file's bytes: a JSON object whose member "secret_key_hex" holds the
// secret in hex, or an array holding just that string.
std::expected<SigningKey, BundleError> parse_identity_file(std::string_view bytes);

// Reads and parses the identity file at `path`.
std::expected<SigningKey, BundleError> load_signing_identity(const std::string& path);

// The identity file as this tool writes it: one line of JSON and a line feed.
std::string identity_file_text(const SigningKey& key);

// A fresh key from the operating system's random source; a failing source ends the
// process.
SigningKey generate_signing_key();

// Writes the identity file of `key` to `path`, creating its parent directories. The
// file is private (mode 0600) before the secret reaches it. The error is the
// operating-system error text.
Result<void> write_identity_file(const std::string& path, const SigningKey& key);

}  // namespace vesk
