#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "package_format/keys.hpp"
#include "package_format/pack_error.hpp"
#include "support/bytes.hpp"
#include "support/error.hpp"
#include "support/json_reader.hpp"

namespace vesk {

// An Ed25519 signing key: the 32-byte secret and the public key derived from it once.
// The secret is wiped when the identity goes away.
class SigningIdentity {
 public:
  static SigningIdentity from_secret(const std::array<std::uint8_t, 32>& secret);

  SigningIdentity(const SigningIdentity& other) = default;
  SigningIdentity& operator=(const SigningIdentity& other) = default;
  ~SigningIdentity();

  const PublicKey& public_key() const { return public_key_; }
  const std::array<std::uint8_t, 32>& secret() const { return secret_; }

 private:
  SigningIdentity() = default;
  friend std::expected<Signature, PackError> sign_with_identity(const SigningIdentity&, ByteView);

  std::array<std::uint8_t, 32> secret_{};
  std::array<std::uint8_t, 64> expanded_{};  // the signing library's secret-key form
  PublicKey public_key_{};
};

// The identity file: a JSON object whose one member holds the secret in hex.
struct IdentityFile {
  std::string secret_key_hex;
};

std::expected<IdentityFile, json::JsonError> parse_identity_json(std::string_view bytes);
Result<SigningIdentity> load_identity(const std::filesystem::path& path);

// A fresh identity from the operating system's random source; stops the process
// if that source fails.
SigningIdentity generate_signing_identity();

// Pure Ed25519 (no context, no pre-hash); deterministic.
std::expected<Signature, PackError> sign_with_identity(const SigningIdentity& identity,
                                                       ByteView message);

}  // namespace vesk
