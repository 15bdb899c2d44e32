#include "package_format/ops/verify.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "package_format/manifest/debug.hpp"
#include "package_format/manifest/parse.hpp"
#include "support/core/quote.hpp"
#include "support/core/utf8.hpp"
#include "support/crypto/ed25519_key.hpp"

namespace vesk {
namespace {

using Kind = VerifyOutcome::Kind;

VerifyOutcome outcome(Kind kind) {
  VerifyOutcome o;
  o.kind = kind;
  return o;
}

VerifyOutcome with_text(Kind kind, std::string text) {
  VerifyOutcome o = outcome(kind);
  o.text = std::move(text);
  return o;
}

// A blob looked up for a check: present (read in place where the store holds it, else a
// copy), absent, or the store's failure.
struct Lookup {
  const Bytes* bytes = nullptr;
  std::optional<Bytes> copy;
  std::optional<VerifyOutcome> failure;
};

void lookup(const BlobSource& blobs, const Digest& digest, Lookup& out) {
  if ((out.bytes = blobs.held_blob(digest))) return;
  auto found = blobs.get_blob(digest);
  if (!found) {
    out.failure = with_text(Kind::StoreError, found.error().message());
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

std::string key_form(const PublicKey& key) {
  std::string out = "[";
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(key[i]);
  }
  return out + "]";
}

std::optional<VerifyOutcome> check_root_signature(const SignedRoot& root) {
  if (!root.signature) return outcome(Kind::NotSigned);
  if (!is_usable_key(root.publisher_key)) return outcome(Kind::InvalidPublisherKey);
  auto message = signing_message(root.manifest_hash, root.payload_root_hash, root.publisher_key);
  if (!verify_signature(root.publisher_key, message, *root.signature)) {
    return outcome(Kind::SignatureMismatch);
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
  unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
  using Check = BlobSource::BlobCheck;
  const BlobSource::BlobChecks checked = blobs.check_blobs(unique);
  const auto& checks = checked.checks;
  if (std::all_of(checks.begin(), checks.end(), [](Check c) { return c == Check::Matches; })) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < collection.size(); ++i) {
    const auto [path, digest] = collection[i];
    const auto slot = static_cast<std::size_t>(
        std::lower_bound(unique.begin(), unique.end(), digest) - unique.begin());
    switch (checks[slot]) {
      case Check::Matches:
        continue;
      case Check::Failed:
        return with_text(Kind::StoreError, checked.failures.at(slot).message());
      case Check::Missing:
        return with_text(Kind::MissingPayloadBlob, std::string(path));
      case Check::Differs:
        return with_text(Kind::PayloadBlobHashMismatch, std::string(path));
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
  lookup(blobs, Digest{package_id.bytes}, root_blob);
  if (root_blob.failure) return *root_blob.failure;
  if (!root_blob.bytes) return outcome(Kind::MissingRoot);
  auto root = decode_signed_root(*root_blob.bytes);
  if (!root) {
    VerifyOutcome o = outcome(Kind::BadSignedRoot);
    o.root_error = root.error();
    return o;
  }
  return verify_package(blobs, package_id, *root, trusted);
}

VerifyOutcome verify_package(const BlobSource& blobs, const PackageId& package_id,
                             const SignedRoot& root, std::span<const PublicKey> trusted) {
  PackageId found = compute_package_id(root);
  if (found != package_id) {
    VerifyOutcome o = outcome(Kind::IdMismatch);
    o.expected_id = package_id;
    o.found_id = found;
    return o;
  }
  if (auto failed = check_root_signature(root)) return *failed;

  Lookup manifest_blob;
  lookup(blobs, root.manifest_hash, manifest_blob);
  if (manifest_blob.failure) return *manifest_blob.failure;
  if (!manifest_blob.bytes) return outcome(Kind::MissingManifestBlob);
  if (hash_bytes(*manifest_blob.bytes) != root.manifest_hash) {
    return outcome(Kind::ManifestHashMismatch);
  }

  Lookup collection_blob;
  lookup(blobs, root.payload_root_hash, collection_blob);
  if (collection_blob.failure) return *collection_blob.failure;
  if (!collection_blob.bytes) return outcome(Kind::MissingCollectionBlob);
  if (hash_bytes(*collection_blob.bytes) != root.payload_root_hash) {
    return outcome(Kind::CollectionHashMismatch);
  }
  auto collection = view_collection(*collection_blob.bytes);
  if (!collection) {
    VerifyOutcome o = outcome(Kind::CollectionDecodeFailed);
    o.collection_error = collection.error();
    return o;
  }
  if (auto failed = check_payload(*collection, blobs)) return *failed;

  std::string_view manifest_text = as_text(*manifest_blob.bytes);
  if (!is_valid_utf8(manifest_text)) {
    return with_text(Kind::ManifestParseFailed, "non-UTF-8 manifest");
  }
  auto manifest = parse_manifest(manifest_text);
  if (!manifest) return with_text(Kind::ManifestParseFailed, manifest.error().message());

  if (auto attestor = check_attestations(manifest->trust.attested_by)) {
    VerifyOutcome o = with_text(Kind::AttestedBy, *attestor);
    o.manifest = std::move(*manifest);
    return o;
  }
  bool is_trusted = std::find(trusted.begin(), trusted.end(), root.publisher_key) != trusted.end();
  VerifyOutcome o = outcome(is_trusted ? Kind::Trusted : Kind::UntrustedPublisher);
  if (!is_trusted) o.key = root.publisher_key;
  o.manifest = std::move(*manifest);
  return o;
}

std::string debug_verify_outcome(const VerifyOutcome& o) {
  auto manifest = [&] { return o.manifest ? debug_manifest(*o.manifest) : std::string("None"); };
  switch (o.kind) {
    case Kind::Trusted:
      return fmt::format("Trusted {{ manifest: {} }}", manifest());
    case Kind::AttestedBy:
      return fmt::format("AttestedBy {{ attestor: {}, manifest: {} }}", quote_text(o.text),
                         manifest());
    case Kind::Revoked:
      return fmt::format("Revoked {{ pubkey: {}, reason: {}, manifest: {} }}", key_form(o.key),
                         quote_text(o.text), manifest());
    case Kind::UntrustedPublisher:
      return fmt::format("UntrustedPublisher {{ identity: {}, manifest: {} }}", key_form(o.key),
                         manifest());
    case Kind::MissingRoot:
      return "MissingRoot";
    case Kind::IdMismatch:
      return fmt::format("IdMismatch {{ expected: {}, found: {} }}",
                         debug_package_id(o.expected_id), debug_package_id(o.found_id));
    case Kind::NotSigned:
      return "NotSigned";
    case Kind::SignatureMismatch:
      return "SignatureMismatch";
    case Kind::InvalidPublisherKey:
      return "InvalidPublisherKey";
    case Kind::BadSignedRoot:
      return fmt::format("BadSignedRoot({})", o.root_error.debug());
    case Kind::ManifestHashMismatch:
      return "ManifestHashMismatch";
    case Kind::MissingManifestBlob:
      return "MissingManifestBlob";
    case Kind::ManifestParseFailed:
      return fmt::format("ManifestParseFailed({})", quote_text(o.text));
    case Kind::MissingCollectionBlob:
      return "MissingCollectionBlob";
    case Kind::CollectionHashMismatch:
      return "CollectionHashMismatch";
    case Kind::CollectionDecodeFailed:
      return fmt::format("CollectionDecodeFailed({})", o.collection_error.debug());
    case Kind::PayloadBlobHashMismatch:
      return fmt::format("PayloadBlobHashMismatch {{ path: {} }}", quote_text(o.text));
    case Kind::MissingPayloadBlob:
      return fmt::format("MissingPayloadBlob {{ path: {} }}", quote_text(o.text));
    case Kind::StoreError:
      return fmt::format("StoreError({})", quote_text(o.text));
  }
  return {};
}

}  // namespace vesk
