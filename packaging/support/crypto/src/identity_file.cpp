/*
 * Writes an Ed25519 secret as hex inside one of two JSON layouts, and reads it back, checking the
 * JSON, the hex and the length in turn. Each step that holds the secret in a buffer of its own
 * wipes that buffer before returning, on failure as well as success.
 */
#include "support/crypto/identity_file.hpp"

#include <algorithm>
#include <string>

#include "support/json/secret_record.hpp"

namespace vesk {
namespace {

// Built in one reserved buffer so no copy of the secret is left behind.
SecretText around_secret(const Ed25519Key& key, std::string_view head, std::string_view tail) {
  // The hex sits in its own SecretText, so it is wiped when this function returns.
  SecretText hex(encode_hex(key.secret()));
  std::string text;
  // Reserving the full size up front means the appends never reallocate and leave a freed partial
  // copy behind.
  text.reserve(head.size() + hex.text().size() + tail.size());
  text.append(head).append(hex.text()).append(tail);
  return SecretText(std::move(text));
}

// The kind is left at its default, Json.
std::unexpected<IdentityReadError> json_failure(json::JsonError json) {
  IdentityReadError error;
  error.json = std::move(json);
  return std::unexpected(std::move(error));
}

std::unexpected<IdentityReadError> hex_failure(HexDecodeError hex) {
  IdentityReadError error;
  error.kind = IdentityReadError::Kind::Hex;
  error.hex = hex;
  return std::unexpected(std::move(error));
}

std::unexpected<IdentityReadError> length_failure(std::size_t length) {
  IdentityReadError error;
  error.kind = IdentityReadError::Kind::Length;
  error.length = length;
  return std::unexpected(std::move(error));
}

}  // namespace

SecretText indented_identity_text(const Ed25519Key& key) {
  return around_secret(key, "{\n  \"secret_key_hex\": \"", "\"\n}");
}

SecretText one_line_identity_text(const Ed25519Key& key) {
  return around_secret(key, "{\"secret_key_hex\":\"", "\"}\n");
}

std::expected<Ed25519Key, IdentityReadError> read_identity_key(std::string_view bytes,
                                                               std::string_view record) {
  auto text = json::read_secret_record(bytes, kIdentitySecretMember, record);
  if (!text) return json_failure(text.error());
  auto decoded = decode_hex(*text);
  // The member's text is wiped right after decoding, whether the hex was good or not.
  wipe(text->data(), text->size());
  if (!decoded) return hex_failure(decoded.error());
  // 64 hex digits decode to 32 bytes and pass; 62 decode to 31 and give a Length error carrying
  // 31.
  if (decoded->size() != Ed25519Secret{}.size()) {
    const std::size_t length = decoded->size();
    wipe(decoded->data(), decoded->size());
    return length_failure(length);
  }
  Ed25519Secret secret{};
  std::copy(decoded->begin(), decoded->end(), secret.begin());
  wipe(decoded->data(), decoded->size());
  Ed25519Key key(secret);
  // The key keeps its own copy of the secret, so this local one can be wiped.
  wipe(secret.data(), secret.size());
  return key;
}

}  // namespace vesk
