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

struct KeyParseError {
  enum class Kind { BadPrefix, Hex, WrongLength };
  Kind kind = Kind::BadPrefix;
  std::string input;         // BadPrefix: the whole input
  HexDecodeError hex;        // Hex
  std::size_t expected = 0;  // WrongLength
  std::size_t got = 0;       // WrongLength

  std::string message() const;

  friend bool operator==(const KeyParseError&, const KeyParseError&) = default;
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
