/*
 * Loads a signing identity from a file. It reads the raw bytes, extracts the secret key under the
 * "IdentityFile" record name, and wipes the buffer before reporting any key error.
 * parse_identity_json returns the parsed record itself and passes JSON errors through unchanged.
 * read_error maps each IdentityReadError kind to an Error, with Length falling through to the
 * fixed 32-byte message.
 */
#include "package_format/model/identity.hpp"

#include <fmt/format.h>

#include "support/crypto/identity_file.hpp"
#include "support/fs/file_io.hpp"
#include "support/json/secret_record.hpp"

namespace vesk {
namespace {

constexpr std::string_view kRecord = "IdentityFile";

Error read_error(const IdentityReadError& error) {
  switch (error.kind) {
    case IdentityReadError::Kind::Json:
      return Error("parse identity JSON", {error.json.text()});
    case IdentityReadError::Kind::Hex:
      return Error("identity secret-key hex", {error.hex.message()});
    case IdentityReadError::Kind::Length:
      break;
  }
  return Error("identity secret-key must be 32 bytes");
}

}  // namespace

std::expected<IdentityFile, json::JsonError> parse_identity_json(std::string_view bytes) {
  auto secret = json::read_secret_record(bytes, kIdentitySecretMember, kRecord);
  if (!secret) return std::unexpected(secret.error());
  return IdentityFile{std::move(*secret)};
}

Result<SigningIdentity> load_identity(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) {
    return fail(
        bytes.error().to_error().context(fmt::format("read identity {}", display_path(path))));
  }
  auto key = read_identity_key(*bytes, kRecord);
  // Runs before the key result is examined, so the file contents are cleared from this buffer on
  // success and on failure alike.
  wipe(bytes->data(), bytes->size());
  if (!key) return fail(read_error(key.error()));
  return SigningIdentity(*key);
}

}  // namespace vesk
