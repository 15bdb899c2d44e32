#pragma once

#include <array>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "support/core/bytes.hpp"
#include "support/core/hex.hpp"
#include "support/crypto/blake3_hasher.hpp"

namespace vesk {

// A 32-byte unkeyed BLAKE3 hash; ordered byte-wise.
struct Digest {
  std::array<std::uint8_t, 32> bytes{};

  // A word at a time: indexes of tens of thousands of digests are sorted and searched,
  // and a library call per comparison shows.
  friend std::strong_ordering operator<=>(const Digest& a, const Digest& b) {
    for (std::size_t at = 0; at < 32; at += 8) {
      std::uint64_t x;
      std::uint64_t y;
      std::memcpy(&x, a.bytes.data() + at, 8);
      std::memcpy(&y, b.bytes.data() + at, 8);
      if (x == y) continue;
      if constexpr (std::endian::native == std::endian::little) {
        x = std::byteswap(x);
        y = std::byteswap(y);
      }
      return x <=> y;
    }
    return std::strong_ordering::equal;
  }
  friend bool operator==(const Digest&, const Digest&) = default;
};

Digest hash_bytes(ByteView data);
inline Digest hash_bytes(std::string_view text) {
  return hash_bytes(as_bytes(text));
}

// Incremental hashing for data that arrives in pieces.
class Hasher {
 public:
  Hasher();
  void update(ByteView data);
  Digest finish() const;

 private:
  Blake3Hasher hasher_;
};

// The 64 lowercase hex characters of a digest.
std::string digest_text(const Digest& digest);

// "blake3:" and the first 8 hex characters, then an ellipsis.
std::string digest_short(const Digest& digest);

// The digest of a package's signed-root encoding: the package's name.
struct PackageId {
  std::array<std::uint8_t, 32> bytes{};

  friend auto operator<=>(const PackageId&, const PackageId&) = default;
  friend bool operator==(const PackageId&, const PackageId&) = default;
};

// Why a text is not a package id. Each kind is made by its own constructor, with the
// value it reports and nothing else.
class PackageIdError {
 public:
  enum class Kind { BadPrefix, Hex, WrongLength };

  static PackageIdError bad_prefix(std::string input);  // the whole input
  static PackageIdError hex(HexDecodeError error);
  static PackageIdError wrong_length(std::size_t decoded_len);

  Kind kind() const { return kind_; }
  std::string message() const;
  std::string debug() const;

  friend bool operator==(const PackageIdError&, const PackageIdError&) = default;

 private:
  explicit PackageIdError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string input_;                  // BadPrefix
  std::optional<HexDecodeError> hex_;  // Hex
  std::size_t decoded_len_ = 0;        // WrongLength
};

// "zpak:" and 64 lowercase hex characters.
std::string format_package_id(const PackageId& id);

// PackageId(zpak:0a1b2c3d…)
std::string debug_package_id(const PackageId& id);

std::expected<PackageId, PackageIdError> parse_package_id(std::string_view text);

}  // namespace vesk
