#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "support/hex.hpp"

namespace vesk {

using PublicKeyBytes = std::array<std::uint8_t, 32>;
using SignatureBytes = std::array<std::uint8_t, 64>;

// Why a public key or signature text does not parse. Only ever shown through its message.
struct KeyParseError {
  enum class Kind { BadPrefix, Hex, WrongLength };
  Kind kind = Kind::BadPrefix;
  std::string input;         // BadPrefix: the whole input
  HexDecodeError hex;        // Hex
  std::size_t expected = 0;  // WrongLength: the required byte count
  std::size_t got = 0;       // WrongLength: the decoded byte count

  std::string message() const;

  friend bool operator==(const KeyParseError&, const KeyParseError&) = default;
};

// "ed25519:" and 64 hex digits of either case; the point itself is not checked here.
std::expected<PublicKeyBytes, KeyParseError> parse_public_key(std::string_view text);

// 128 hex digits of either case, or the empty text for no signature.
std::expected<std::optional<SignatureBytes>, KeyParseError> parse_signature_hex(
    std::string_view text);

// "ed25519:" and the lowercase hex of the key.
std::string public_key_text(const PublicKeyBytes& key);

}  // namespace vesk
