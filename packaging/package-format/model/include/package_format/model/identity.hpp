#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "package_format/model/signing_identity.hpp"
#include "support/core/bytes.hpp"
#include "support/core/error.hpp"
#include "support/json/reader.hpp"

namespace vesk {

// The identity file: a JSON object whose one member holds the secret in hex.
struct IdentityFile {
  std::string secret_key_hex;
};

std::expected<IdentityFile, json::JsonError> parse_identity_json(std::string_view bytes);
Result<SigningIdentity> load_identity(const std::filesystem::path& path);

}  // namespace vesk
