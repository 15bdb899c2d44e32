#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "runtime_bundle/bundle/bundle_error.hpp"
#include "runtime_bundle/keys/signing_key.hpp"
#include "support/core/bytes.hpp"
#include "support/core/error.hpp"

namespace vesk {

// Reads an identity file's bytes: a JSON object whose member "secret_key_hex" holds the
// secret in hex, or an array holding just that string.
std::expected<SigningKey, BundleError> parse_identity_file(std::string_view bytes);

// Reads and parses the identity file at `path`.
std::expected<SigningKey, BundleError> load_signing_identity(const std::string& path);

// Writes the identity file of `key` to `path`, creating its parent directories. The
// file is private (mode 0600) before the secret reaches it. The error is the
// operating-system error text.
Result<void> write_identity_file(const std::string& path, const SigningKey& key);

}  // namespace vesk
