/*
 * Parses and prints Ed25519 public keys as "ed25519:" followed by hex, and signatures as bare hex
 * in which empty text means no signature; verification is passed to verify_ed25519. Both parsers
 * share decode_fixed, which decodes hex and demands an exact byte count. Failures are reported as
 * a KeyParseError whose factories fill only the fields of their kind.
 */
#include "package_format/model/keys.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "support/core/quote.hpp"
#include "support/crypto/ed25519_key.hpp"

namespace vesk {
namespace {

constexpr std::string_view kKeyPrefix = "ed25519:";

template <std::size_t N>
std::expected<std::array<std::uint8_t, N>, KeyParseError> decode_fixed(std::string_view hex) {
  auto decoded = decode_hex(hex);
  if (!decoded) return std::unexpected(KeyParseError::hex(decoded.error()));
  if (decoded->size() != N) return std::unexpected(KeyParseError::wrong_length(N, decoded->size()));
  std::array<std::uint8_t, N> out;
  std::copy(decoded->begin(), decoded->end(), out.begin());
  return out;
}

}  // namespace

// Keeps the whole rejected input so the message can quote it.
KeyParseError KeyParseError::bad_prefix(std::string input) {
  KeyParseError e(Kind::BadPrefix);
  e.input_ = std::move(input);
  return e;
}

KeyParseError KeyParseError::hex(HexDecodeError error) {
  KeyParseError e(Kind::Hex);
  e.hex_ = error;
  return e;
}

KeyParseError KeyParseError::wrong_length(std::size_t expected, std::size_t got) {
  KeyParseError e(Kind::WrongLength);
  e.expected_ = expected;
  e.got_ = got;
  return e;
}

std::string KeyParseError::message() const {
  switch (kind_) {
    case Kind::BadPrefix:
      return fmt::format("expected `ed25519:<hex>` form, got {}", quote_text(input_));
    case Kind::Hex:
      return fmt::format("hex decode failed: {}", hex_->message());
    case Kind::WrongLength:
      return fmt::format("expected {} bytes, got {}", expected_, got_);
  }
  return {};
}

std::string public_key_text(const PublicKey& key) {
  return fmt::format("ed25519:{}", encode_hex(key));
}

std::string signature_text(const std::optional<Signature>& signature) {
  // An absent signature prints as the empty string, which parse_signature_hex reads back as no
  // signature.
  return signature ? encode_hex(*signature) : std::string();
}

std::expected<PublicKey, KeyParseError> parse_public_key(std::string_view text) {
  // The prefix check is case-sensitive, and nothing is decoded when it fails.
  if (!text.starts_with(kKeyPrefix)) {
    return std::unexpected(KeyParseError::bad_prefix(std::string(text)));
  }
  return decode_fixed<32>(text.substr(kKeyPrefix.size()));
}

std::expected<std::optional<Signature>, KeyParseError> parse_signature_hex(std::string_view text) {
  // Empty text is not an error. Any other text must be exactly 128 hex digits.
  if (text.empty()) return std::optional<Signature>{};
  auto sig = decode_fixed<64>(text);
  if (!sig) return std::unexpected(sig.error());
  return std::optional<Signature>{*sig};
}

bool verify_signature(const PublicKey& key, ByteView message, const Signature& signature) {
  return verify_ed25519(key, message, signature);
}

}  // namespace vesk
