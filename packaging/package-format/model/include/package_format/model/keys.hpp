#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "support/core/bytes.hpp"
#include "support/core/hex.hpp"

namespace vesk {

// Ed25519 public key bytes; not checked to be a curve point until a signature is verified.
using PublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

// Why a text is not a key or a signature. Each kind is made by its own constructor, with
// the values it reports and nothing else.
class KeyParseError {
 public:
  enum class Kind { BadPrefix, Hex, WrongLength };

  static KeyParseError bad_prefix(std::string input);  // the whole input
  static KeyParseError hex(HexDecodeError error);
  static KeyParseError wrong_length(std::size_t expected, std::size_t got);

  Kind kind() const { return kind_; }
  std::string message() const;

  friend bool operator==(const KeyParseError&, const KeyParseError&) = default;

 private:
  explicit KeyParseError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string input_;                  // BadPrefix
  std::optional<HexDecodeError> hex_;  // Hex
  std::size_t expected_ = 0;           // WrongLength
  std::size_t got_ = 0;                // WrongLength
};

// "ed25519:" and 64 lowercase hex characters.
std::string public_key_text(const PublicKey& key);

// 128 lowercase hex characters; the empty text stands for no signature.
std::string signature_text(const std::optional<Signature>& signature);

std::expected<PublicKey, KeyParseError> parse_public_key(std::string_view text);
std::expected<std::optional<Signature>, KeyParseError> parse_signature_hex(std::string_view text);

// Strict Ed25519 verification: small-order keys and non-canonical encodings are refused,
// so a crafted key cannot make a forged signature verify.
bool verify_signature(const PublicKey& key, ByteView message, const Signature& signature);

}  // namespace vesk
