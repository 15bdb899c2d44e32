#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "support/core/hex.hpp"
#include "support/crypto/ed25519_key.hpp"
#include "support/crypto/secret_text.hpp"
#include "support/json/reader.hpp"

namespace vesk {

// An identity file holds an Ed25519 secret in hex as the one member "secret_key_hex" of a
// JSON object. The two programs write it in two layouts, and read either.
inline constexpr std::string_view kIdentitySecretMember = "secret_key_hex";

// The layout vesk-pkg writes: the object indented by two spaces, no final newline.
SecretText indented_identity_text(const Ed25519Key& key);

// The layout the bundle tool writes: the object on one line and a line feed.
SecretText one_line_identity_text(const Ed25519Key& key);

// What reading an identity file found wrong; the secret itself is never part of it.
struct IdentityReadError {
  enum class Kind { Json, Hex, Length };
  Kind kind = Kind::Json;
  json::JsonError json;    // Json
  HexDecodeError hex;      // Hex
  std::size_t length = 0;  // Length: the bytes the hex decoded to
};

// The key in an identity file's bytes, in either layout (or as a one-element array).
// `record` names the record in JSON messages ("expected struct {record}"). Every copy of
// the secret made on the way is wiped.
std::expected<Ed25519Key, IdentityReadError> read_identity_key(std::string_view bytes,
                                                               std::string_view record);

}  // namespace vesk
