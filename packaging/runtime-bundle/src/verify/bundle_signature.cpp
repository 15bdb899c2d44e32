/*
 * Checks a manifest's Ed25519 signature against the caller's requirements. An unsigned manifest
 * passes unless a publisher or a signature is required. For a signed one, both hex fields must
 * decode to exact lengths and the key must decode to a curve point. The signature is checked over
 * a digest of the version and root hash, and last the publisher is compared with the required one.
 */
#include "runtime_bundle/verify/bundle_signature.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "runtime_bundle/bundle/bundle_hashes.hpp"
#include "support/core/ascii_case.hpp"
#include "support/core/hex.hpp"
#include "support/crypto/ed25519_key.hpp"

namespace vesk {
namespace {

using Failure = std::unexpected<BundleError>;

Failure malformed(std::string field, std::string reason) {
  return Failure(BundleError::with(BundleError::Kind::MalformedSignatureField, std::move(field),
                                   std::move(reason)));
}

// The field name is moved into the error. A 62-digit key gives "expected 32 bytes, got 31".
std::expected<Bytes, BundleError> decode_field(std::string field, const std::string& text,
                                               std::size_t length) {
  auto bytes = decode_hex(text);
  if (!bytes) return malformed(std::move(field), bytes.error().message());
  if (bytes->size() != length) {
    return malformed(std::move(field),
                     fmt::format("expected {} bytes, got {}", length, bytes->size()));
  }
  return std::move(*bytes);
}

}  // namespace

std::expected<void, BundleError> check_bundle_signature(const BundleManifest& manifest,
                                                        const VerifyRequirements& requirements) {
  if (!manifest.is_signed()) {
    if (requirements.require_publisher || requirements.require_signature) {
      return Failure(BundleError::with(BundleError::Kind::Unsigned));
    }
    return {};
  }
  auto key_bytes =
      decode_field("publisher_hex", *manifest.publisher_hex, Ed25519PublicKey{}.size());
  if (!key_bytes) return Failure(key_bytes.error());
  auto signature_bytes =
      decode_field("signature_hex", *manifest.signature_hex, Ed25519Signature{}.size());
  if (!signature_bytes) return Failure(signature_bytes.error());
  Ed25519PublicKey key{};
  std::copy(key_bytes->begin(), key_bytes->end(), key.begin());
  Ed25519Signature signature{};
  std::copy(signature_bytes->begin(), signature_bytes->end(), signature.begin());
  // Checked before verifying, so a key that is no curve point is reported as a malformed field
  // rather than a bad signature.
  if (!ed25519_point_decodes(key)) {
    return malformed("publisher_hex", "signature error: Cannot decompress Edwards point");
  }
  // Only the version and the root hash enter the digest that is verified.
  auto digest = compute_signing_digest(manifest.version, manifest.root_hash);
  if (!verify_ed25519(key, digest, signature)) {
    return Failure(BundleError::with(BundleError::Kind::BadSignature));
  }
  // Compared only after the signature holds, ignoring ASCII case, so "AB…" matches "ab…".
  if (requirements.require_publisher &&
      !equal_ignoring_ascii_case(*requirements.require_publisher, *manifest.publisher_hex)) {
    return Failure(BundleError::with(BundleError::Kind::PublisherMismatch, *manifest.publisher_hex,
                                     *requirements.require_publisher));
  }
  return {};
}

}  // namespace vesk
