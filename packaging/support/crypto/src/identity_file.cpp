#include "support/crypto/identity_file.hpp"

#include <algorithm>
#include <string>

#include "support/json_secret_record.hpp"

namespace vesk {
namespace {

// Built in one reserved buffer so no copy of the secret is left behind.
SecretText around_secret(const Ed25519Key& key, std::string_view head, std::string_view tail) {
  SecretText hex(encode_hex(key.secret()));
  std::string text;
  text.reserve(head.size() + hex.text().size() + tail.size());
  text.append(head).append(hex.text()).append(tail);
  return SecretText(std::move(text));
}

std::unexpected<IdentityReadError> failure(IdentityReadError error) {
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
  if (!text) return failure({.kind = IdentityReadError::Kind::Json, .json = text.error()});
  auto decoded = decode_hex(*text);
  wipe(text->data(), text->size());
  if (!decoded) return failure({.kind = IdentityReadError::Kind::Hex, .hex = decoded.error()});
  if (decoded->size() != Ed25519Secret{}.size()) {
    const std::size_t length = decoded->size();
    wipe(decoded->data(), decoded->size());
    return failure({.kind = IdentityReadError::Kind::Length, .length = length});
  }
  Ed25519Secret secret{};
  std::copy(decoded->begin(), decoded->end(), secret.begin());
  wipe(decoded->data(), decoded->size());
  Ed25519Key key(secret);
  wipe(secret.data(), secret.size());
  return key;
}

}  // namespace vesk
