/*
 * Checks the Ed25519 signature recorded in a bundle manifest against the requirements of a verify.
 * An unsigned manifest passes unless a publisher or a signature is required. For a signed one, the
 * hex key and signature are decoded and length-checked, and the key must decode to a curve point.
 * The signature must then verify over the signing digest of version and root hash, and only after
 * that is the publisher compared with a required one.
 */
#include <sodium.h>

#include <cstdlib>

#include <fmt/format.h>

#include "runtime_bundle/bundle_hashes.hpp"
#include "runtime_bundle/verify_bundle.hpp"
#include "support/hex.hpp"

namespace vesk {
namespace {

using Failure = std::unexpected<BundleError>;

Failure malformed(std::string field, std::string reason) {
  return Failure(BundleError::with(BundleError::Kind::MalformedSignatureField, std::move(field),
                                   std::move(reason)));
}

std::expected<Bytes, BundleError> decode_field(std::string field, const std::string& text,
                                               std::size_t length) {
  // Hex errors and wrong lengths are both reported as malformed for the named field; a 31-byte key
  // gives the reason "expected 32 bytes, got 31".
  auto bytes = decode_hex(text);
  if (!bytes) return malformed(std::move(field), bytes.error().message());
  if (bytes->size() != length) {
    return malformed(std::move(field),
                     fmt::format("expected {} bytes, got {}", length, bytes->size()));
  }
  return std::move(*bytes);
}

// Whether 32 bytes are the encoding of a point of the curve. Adding decodes both operands
// and fails exactly when one of them has no point; the base point is a fine partner.
bool decompresses(const Bytes& key) {
  // libsodium must be initialised before use, and a failure there, or in computing the base point,
  // ends the process.
  if (sodium_init() < 0) std::abort();
  std::uint8_t base[crypto_core_ed25519_BYTES];
  // A scalar of one times the base point yields the base point itself.
  std::uint8_t one[crypto_core_ed25519_SCALARBYTES] = {1};
  if (crypto_scalarmult_ed25519_base_noclamp(base, one) != 0) std::abort();
  std::uint8_t sum[crypto_core_ed25519_BYTES];
  return crypto_core_ed25519_add(sum, key.data(), base) == 0;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Only ASCII letters are folded, which is enough to match hex text written in either case.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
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
  auto key = decode_field("publisher_hex", *manifest.publisher_hex, crypto_sign_PUBLICKEYBYTES);
  if (!key) return Failure(key.error());
  auto signature = decode_field("signature_hex", *manifest.signature_hex, crypto_sign_BYTES);
  if (!signature) return Failure(signature.error());
  if (!decompresses(*key)) {
    return malformed("publisher_hex", "signature error: Cannot decompress Edwards point");
  }
  // The signature covers this 32-byte digest rather than the manifest text, so the file list is
  // bound only through the root hash.
  auto digest = compute_signing_digest(manifest.version, manifest.root_hash);
  // Strict verification: small-order keys and non-canonical encodings are refused.
  if (crypto_sign_ed25519_verify_detached(signature->data(), digest.data(), digest.size(),
                                          key->data()) != 0) {
    return Failure(BundleError::with(BundleError::Kind::BadSignature));
  }
  // The publisher is compared only after the signature verifies, so a mismatch reports a key that
  // did sign the bundle; differences in hex letter case are ignored.
  if (requirements.require_publisher &&
      !equal_ignoring_ascii_case(*requirements.require_publisher, *manifest.publisher_hex)) {
    return Failure(BundleError::with(BundleError::Kind::PublisherMismatch, *manifest.publisher_hex,
                                     *requirements.require_publisher));
  }
  return {};
}

}  // namespace vesk
