/*
 * Encodes a signed root as a fixed-size record: an 8-byte magic, a little-endian 32-bit version,
 * the manifest hash, the payload root hash, a has-signature flag byte, the publisher key and a
 * 64-byte signature area. encode_signed_root and signing_message share write_header;
 * signing_message always sets the flag to 1. decode_signed_root checks the length, then the magic,
 * the version and the flag, and demands an all-zero signature area when the flag is 0.
 * compute_package_id hashes the whole encoding, signature included.
 */
#include "package_format/model/signed_root.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace vesk {
namespace {

constexpr std::array<std::uint8_t, 8> kMagic = {'V', 'S', 'K', 'P', 'K', 'G', 0, 0};
constexpr std::uint32_t kFormatVersion = 1;

// Each offset is the previous one plus its field's width: 12 = 8 + 4, 44 = 12 + 32, 76 = 44 + 32,
// 77 = 76 + 1, 109 = 77 + 32.
constexpr std::size_t kVersionAt = 8;
constexpr std::size_t kManifestHashAt = 12;
constexpr std::size_t kPayloadRootAt = 44;
constexpr std::size_t kFlagAt = 76;
constexpr std::size_t kPublisherKeyAt = 77;
constexpr std::size_t kSignatureAt = 109;

// No bounds check; callers pass a buffer with room for N bytes at the given offset.
template <class Out, std::size_t N>
void put(Out& out, std::size_t at, const std::array<std::uint8_t, N>& bytes) {
  std::copy(bytes.begin(), bytes.end(), out.begin() + at);
}

template <std::size_t N>
std::array<std::uint8_t, N> take(ByteView bytes, std::size_t at) {
  std::array<std::uint8_t, N> out;
  std::copy_n(bytes.begin() + at, N, out.begin());
  return out;
}

void write_header(std::span<std::uint8_t> out, const Digest& manifest_hash,
                  const Digest& payload_root_hash, bool signed_flag, const PublicKey& key) {
  std::copy(kMagic.begin(), kMagic.end(), out.begin());
  // Little-endian, so version 1 is written as 01 00 00 00.
  for (int i = 0; i < 4; ++i) out[kVersionAt + i] = (kFormatVersion >> (8 * i)) & 0xff;
  std::copy(manifest_hash.bytes.begin(), manifest_hash.bytes.end(), out.begin() + kManifestHashAt);
  std::copy(payload_root_hash.bytes.begin(), payload_root_hash.bytes.end(),
            out.begin() + kPayloadRootAt);
  out[kFlagAt] = signed_flag ? 1 : 0;
  std::copy(key.begin(), key.end(), out.begin() + kPublisherKeyAt);
}

}  // namespace

SignedRootError SignedRootError::wrong_length(std::size_t got) {
  SignedRootError e(Kind::WrongLength);
  e.got_ = got;
  return e;
}

SignedRootError SignedRootError::unsupported_format(std::uint32_t version) {
  SignedRootError e(Kind::UnsupportedFormat);
  e.version_ = version;
  return e;
}

SignedRootError SignedRootError::bad_has_signature_flag(std::uint8_t flag) {
  SignedRootError e(Kind::BadHasSignatureFlag);
  e.flag_ = flag;
  return e;
}

std::string SignedRootError::message() const {
  switch (kind_) {
    case Kind::WrongLength:
      return fmt::format("signed-root length: expected {}, got {}", SIGNED_ROOT_LEN, got_);
    case Kind::BadMagic:
      return "missing or wrong magic header";
    case Kind::UnsupportedFormat:
      return fmt::format("unsupported signed-root format version {}", version_);
    case Kind::BadHasSignatureFlag:
      return fmt::format("has_signature flag is {} (expected 0 or 1)", flag_);
    case Kind::NonZeroSignatureWhenUnsigned:
      return "has_signature=0 but signature tail is non-zero";
  }
  return {};
}

std::string SignedRootError::debug() const {
  switch (kind_) {
    case Kind::WrongLength:
      return fmt::format("WrongLength {{ expected: {}, got: {} }}", SIGNED_ROOT_LEN, got_);
    case Kind::BadMagic:
      return "BadMagic";
    case Kind::UnsupportedFormat:
      return fmt::format("UnsupportedFormat({})", version_);
    case Kind::BadHasSignatureFlag:
      return fmt::format("BadHasSignatureFlag({})", flag_);
    case Kind::NonZeroSignatureWhenUnsigned:
      return "NonZeroSignatureWhenUnsigned";
  }
  return {};
}

SignedRootEncoding encode_signed_root(const SignedRoot& root) {
  // Value-initialised to zeros, so an unsigned root leaves the signature area zero, as decoding
  // requires.
  SignedRootEncoding out{};
  write_header(out, root.manifest_hash, root.payload_root_hash, root.signature.has_value(),
               root.publisher_key);
  if (root.signature) put(out, kSignatureAt, *root.signature);
  return out;
}

std::expected<SignedRoot, SignedRootError> decode_signed_root(ByteView bytes) {
  // The exact length is checked first, so every fixed-offset read below stays in bounds.
  if (bytes.size() != SIGNED_ROOT_LEN) {
    return std::unexpected(SignedRootError::wrong_length(bytes.size()));
  }
  if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
    return std::unexpected(SignedRootError::bad_magic());
  }
  std::uint32_t version = 0;
  // Reads from the highest byte down, the reverse of write_header's little-endian write.
  for (int i = 3; i >= 0; --i) version = (version << 8) | bytes[kVersionAt + i];
  if (version != kFormatVersion) {
    return std::unexpected(SignedRootError::unsupported_format(version));
  }
  SignedRoot root;
  std::uint8_t flag = bytes[kFlagAt];
  // The tail runs from the signature offset to the end of the record.
  auto tail = bytes.subspan(kSignatureAt);
  if (flag == 1) {
    root.signature = take<64>(bytes, kSignatureAt);
  } else if (flag == 0) {
    // With flag 0, the tail must be all zero, so each unsigned root has a single encoding and
    // therefore a single package id.
    if (std::any_of(tail.begin(), tail.end(), [](std::uint8_t b) { return b != 0; })) {
      return std::unexpected(SignedRootError::non_zero_signature_when_unsigned());
    }
  } else {
    // Any flag other than 0 or 1 is refused instead of being read as a truth value.
    return std::unexpected(SignedRootError::bad_has_signature_flag(flag));
  }
  root.manifest_hash.bytes = take<32>(bytes, kManifestHashAt);
  root.payload_root_hash.bytes = take<32>(bytes, kPayloadRootAt);
  root.publisher_key = take<32>(bytes, kPublisherKeyAt);
  return root;
}

PackageId compute_package_id(const SignedRoot& root) {
  auto encoding = encode_signed_root(root);
  // The signature bytes are part of the hashed encoding, so signing a root changes its id.
  return PackageId{hash_bytes(encoding).bytes};
}

SigningMessage signing_message(const Digest& manifest_hash, const Digest& payload_root_hash,
                               const PublicKey& publisher_key) {
  SigningMessage out{};
  // The flag is forced to 1, so the signed message matches the header of the signed encoding, not
  // of the unsigned one.
  write_header(out, manifest_hash, payload_root_hash, true, publisher_key);
  return out;
}

}  // namespace vesk
