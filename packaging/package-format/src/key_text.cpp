/*
 * Parses and formats Ed25519 public keys as text, written as an "ed25519:" prefix followed by hex,
 * and parses detached signatures given as bare hex. Both parsers go through `decode_exact`, which
 * reports bad hex and a wrong byte count as separate `KeyParseError` kinds; `message()` turns
 * these into text.
 */
#include "package_format/key_text.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "support/quote.hpp"

namespace vesk {
namespace {

constexpr std::string_view kKeyPrefix = "ed25519:";

template <std::size_t N>
std::expected<std::array<std::uint8_t, N>, KeyParseError> decode_exact(std::string_view hex) {
  auto bytes = decode_hex(hex);
  if (!bytes) {
    KeyParseError error;
    error.kind = KeyParseError::Kind::Hex;
    error.hex = bytes.error();
    return std::unexpected(error);
  }
  if (bytes->size() != N) {
    KeyParseError error;
    error.kind = KeyParseError::Kind::WrongLength;
    error.expected = N;
    error.got = bytes->size();
    return std::unexpected(error);
  }
  std::array<std::uint8_t, N> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace

std::string KeyParseError::message() const {
  switch (kind) {
    case Kind::BadPrefix:
      return fmt::format("expected `ed25519:<hex>` form, got {}", quote_text(input));
    case Kind::Hex:
      return "hex decode failed: " + hex.message();
    case Kind::WrongLength:
      return fmt::format("expected {} bytes, got {}", expected, got);
  }
  // Reached only for a kind outside the enumerators, and then gives an empty message.
  return {};
}

std::expected<PublicKeyBytes, KeyParseError> parse_public_key(std::string_view text) {
  if (!text.starts_with(kKeyPrefix)) {
    KeyParseError error;
    error.kind = KeyParseError::Kind::BadPrefix;
    error.input = std::string(text);
    return std::unexpected(error);
  }
  // Only the part after the prefix is decoded, and it must be exactly 32 bytes.
  return decode_exact<32>(text.substr(kKeyPrefix.size()));
}

std::expected<std::optional<SignatureBytes>, KeyParseError> parse_signature_hex(
    std::string_view text) {
  // An empty text means no signature and is not an error.
  if (text.empty()) return std::optional<SignatureBytes>{};
  auto signature = decode_exact<64>(text);
  if (!signature) return std::unexpected(signature.error());
  return std::optional<SignatureBytes>{*signature};
}

std::string public_key_text(const PublicKeyBytes& key) {
  return std::string(kKeyPrefix) + encode_hex(key);
}

}  // namespace vesk
