/*
 * Checks that a package in a blob store is whole and signed, and reports how far its publisher is
 * trusted. The first verify_package reads the signed root stored under the package id and hands it
 * to the second. The second checks in a fixed order: id, signature, manifest blob, collection
 * blob, every payload blob, the manifest text, then attestations and the trusted keys. Each step
 * returns the first VerifyOutcome that fails, so a later check never runs on data an earlier one
 * refused. Lookup lets a blob be read where the store holds it or through an owned copy, and keeps
 * the store's own failure apart from absence.
 */
#include "package_format/ops/verify.hpp"

#include <algorithm>

#include "package_format/manifest/parse.hpp"
#include "support/core/utf8.hpp"
#include "support/crypto/ed25519_key.hpp"

namespace vesk {
namespace {

// A blob looked up for a check: present (read in place where the store holds it, else a
// copy), absent, or the store's failure.
struct Lookup {
  // Points either into the store or at copy; stays null when the blob is absent or the lookup
  // failed.
  const Bytes* bytes = nullptr;
  std::optional<Bytes> copy;
  std::optional<VerifyOutcome> failure;
};

// A blob the store holds is used in place. Otherwise get_blob's result is kept in out.copy, so
// out.bytes stays valid while out stays where it is. An empty optional from get_blob leaves both
// bytes and failure unset, which callers read as a missing blob.
void lookup(const BlobSource& blobs, const Digest& digest, Lookup& out) {
  if ((out.bytes = blobs.held_blob(digest))) return;
  auto found = blobs.get_blob(digest);
  if (!found) {
    out.failure = VerifyOutcome::store_error(found.error().message());
  } else if (*found) {
    out.copy = std::move(**found);
    out.bytes = &*out.copy;
  }
}

// Keys are judged strictly: a point off the curve, a non-canonical encoding or a key
// of small order cannot make a signature verify.
bool is_usable_key(const PublicKey& key) {
  return ed25519_key_is_valid(key);
}

// Returns nothing when the signature verifies. The key is judged before any signature math, so an
// unusable key reports InvalidPublisherKey rather than SignatureMismatch. The signed message binds
// both hashes and the key itself.
std::optional<VerifyOutcome> check_root_signature(const SignedRoot& root) {
  if (!root.signature) return VerifyOutcome::not_signed();
  if (!is_usable_key(root.publisher_key)) return VerifyOutcome::invalid_publisher_key();
  auto message = signing_message(root.manifest_hash, root.payload_root_hash, root.publisher_key);
  if (!verify_signature(root.publisher_key, message, *root.signature)) {
    return VerifyOutcome::signature_mismatch();
  }
  return std::nullopt;
}

// Every distinct payload blob is hashed once, by the store (several at a time where it
// can); the first failing entry in path order decides.
std::optional<VerifyOutcome> check_payload(const CollectionView& collection,
                                           const BlobSource& blobs) {
  // Sorted rather than mapped: one allocation however many files the package holds.
  std::vector<Digest> unique;
  unique.reserve(collection.size());
  for (std::size_t i = 0; i < collection.size(); ++i) unique.push_back(collection[i].digest);
  std::sort(unique.begin(), unique.end());
  // Example: entry digests {c, a, c} sort to {a, c, c} and dedupe to {a, c}, so c is hashed once.
  unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
  using Check = BlobSource::BlobCheck;
  const BlobSource::BlobChecks checked = blobs.check_blobs(unique);
  const auto& checks = checked.checks;
  // When every blob matches, the per-path walk below is skipped.
  if (std::all_of(checks.begin(), checks.end(), [](Check c) { return c == Check::Matches; })) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < collection.size(); ++i) {
    const auto [path, digest] = collection[i];
    // unique holds every entry's digest, so lower_bound lands on its exact slot, the index
    // check_blobs answered it at; in the example above c maps to slot 1.
    const auto slot = static_cast<std::size_t>(
        std::lower_bound(unique.begin(), unique.end(), digest) - unique.begin());
    switch (checks[slot]) {
      case Check::Matches:
        continue;
      case Check::Failed:
        return VerifyOutcome::store_error(checked.failures.at(slot).message());
      case Check::Missing:
        return VerifyOutcome::missing_payload_blob(std::string(path));
      case Check::Differs:
        return VerifyOutcome::payload_blob_hash_mismatch(std::string(path));
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_attestations(const std::vector<TrustAttestation>&) {
  return std::nullopt;
}

VerifyOutcome verify_package(const BlobSource& blobs, const PackageId& package_id,
                             std::span<const PublicKey> trusted) {
  Lookup root_blob;
  // The signed root is stored under the package id's bytes taken as a digest.
  lookup(blobs, Digest{package_id.bytes}, root_blob);
  if (root_blob.failure) return *root_blob.failure;
  if (!root_blob.bytes) return VerifyOutcome::missing_root();
  auto root = decode_signed_root(*root_blob.bytes);
  if (!root) return VerifyOutcome::bad_signed_root(root.error());
  return verify_package(blobs, package_id, *root, trusted);
}

VerifyOutcome verify_package(const BlobSource& blobs, const PackageId& package_id,
                             const SignedRoot& root, std::span<const PublicKey> trusted) {
  // The id is recomputed from the root, so a root stored under another package's id is refused
  // before anything else is read.
  PackageId found = compute_package_id(root);
  if (found != package_id) return VerifyOutcome::id_mismatch(package_id, found);
  if (auto failed = check_root_signature(root)) return *failed;

  Lookup manifest_blob;
  lookup(blobs, root.manifest_hash, manifest_blob);
  if (manifest_blob.failure) return *manifest_blob.failure;
  if (!manifest_blob.bytes) return VerifyOutcome::missing_manifest_blob();
  // The bytes are hashed again rather than assumed to match the digest they were stored under.
  if (hash_bytes(*manifest_blob.bytes) != root.manifest_hash) {
    return VerifyOutcome::manifest_hash_mismatch();
  }

  Lookup collection_blob;
  lookup(blobs, root.payload_root_hash, collection_blob);
  if (collection_blob.failure) return *collection_blob.failure;
  if (!collection_blob.bytes) return VerifyOutcome::missing_collection_blob();
  if (hash_bytes(*collection_blob.bytes) != root.payload_root_hash) {
    return VerifyOutcome::collection_hash_mismatch();
  }
  auto collection = view_collection(*collection_blob.bytes);
  if (!collection) return VerifyOutcome::collection_decode_failed(collection.error());
  // Payload blobs are checked before the manifest is parsed, so a damaged payload is reported even
  // when the manifest text is also bad.
  if (auto failed = check_payload(*collection, blobs)) return *failed;

  std::string_view manifest_text = as_text(*manifest_blob.bytes);
  // UTF-8 is checked first, so the parser is only ever given valid text.
  if (!is_valid_utf8(manifest_text)) {
    return VerifyOutcome::manifest_parse_failed("non-UTF-8 manifest");
  }
  auto manifest = parse_manifest(manifest_text);
  if (!manifest) return VerifyOutcome::manifest_parse_failed(manifest.error().message());

  if (auto attestor = check_attestations(manifest->trust.attested_by)) {
    return VerifyOutcome::attested_by(*attestor, std::move(*manifest));
  }
  // Trust needs an exact match of the publisher key in the caller's list. With an empty list every
  // package ends as UntrustedPublisher, which still carries its manifest.
  if (std::find(trusted.begin(), trusted.end(), root.publisher_key) != trusted.end()) {
    return VerifyOutcome::trusted(std::move(*manifest));
  }
  return VerifyOutcome::untrusted_publisher(root.publisher_key, std::move(*manifest));
}

}  // namespace vesk
