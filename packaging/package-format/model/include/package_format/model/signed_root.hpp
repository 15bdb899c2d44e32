#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "package_format/model/digest.hpp"
#include "package_format/model/keys.hpp"
#include "support/core/bytes.hpp"

namespace vesk {

inline constexpr std::size_t SIGNED_ROOT_LEN = 173;
inline constexpr std::size_t SIGNING_MESSAGE_LEN = 109;

// The record at the top of every package: what the publisher's signature covers.
struct SignedRoot {
  Digest manifest_hash;
  Digest payload_root_hash;
  PublicKey publisher_key{};
  std::optional<Signature> signature;

  friend bool operator==(const SignedRoot&, const SignedRoot&) = default;
};

using SignedRootEncoding = std::array<std::uint8_t, SIGNED_ROOT_LEN>;
using SigningMessage = std::array<std::uint8_t, SIGNING_MESSAGE_LEN>;

// Why bytes are not a signed root. Each kind is made by its own constructor, with the
// value it reports and nothing else.
class SignedRootError {
 public:
  enum class Kind {
    WrongLength,
    BadMagic,
    UnsupportedFormat,
    BadHasSignatureFlag,
    NonZeroSignatureWhenUnsigned,
  };

  static SignedRootError wrong_length(std::size_t got);  // expected is always SIGNED_ROOT_LEN
  static SignedRootError bad_magic() { return SignedRootError(Kind::BadMagic); }
  static SignedRootError unsupported_format(std::uint32_t version);
  static SignedRootError bad_has_signature_flag(std::uint8_t flag);
  static SignedRootError non_zero_signature_when_unsigned() {
    return SignedRootError(Kind::NonZeroSignatureWhenUnsigned);
  }

  Kind kind() const { return kind_; }
  std::string message() const;
  std::string debug() const;

  friend bool operator==(const SignedRootError&, const SignedRootError&) = default;

 private:
  explicit SignedRootError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::size_t got_ = 0;        // WrongLength
  std::uint32_t version_ = 0;  // UnsupportedFormat
  std::uint8_t flag_ = 0;      // BadHasSignatureFlag
};

SignedRootEncoding encode_signed_root(const SignedRoot& root);
std::expected<SignedRoot, SignedRootError> decode_signed_root(ByteView bytes);
PackageId compute_package_id(const SignedRoot& root);

// The bytes a publisher signs: the encoding's first 109 bytes with the flag set to 1.
SigningMessage signing_message(const Digest& manifest_hash, const Digest& payload_root_hash,
                               const PublicKey& publisher_key);

}  // namespace vesk
