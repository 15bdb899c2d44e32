/*
 * Builds VerifyOutcome values and renders them as debug text. Each factory sets the kind and only
 * the fields that kind carries: a text (attestor, reason, path or message), a key, the two ids, an
 * error or the manifest. debug_verify_outcome reads those same fields back per kind, so a kind's
 * factory and its case in the switch must agree on which field holds what.
 */
#include "package_format/ops/verify.hpp"

#include <fmt/format.h>

#include "package_format/manifest/debug.hpp"
#include "support/core/quote.hpp"

namespace vesk {
namespace {

using Kind = VerifyOutcome::Kind;

// Renders the key's bytes as decimal numbers in brackets; a key of bytes 1, 2 and 255 gives "[1,
// 2, 255]".
std::string key_form(const PublicKey& key) {
  std::string out = "[";
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(key[i]);
  }
  return out + "]";
}

}  // namespace

VerifyOutcome VerifyOutcome::trusted(Manifest manifest) {
  VerifyOutcome o(Kind::Trusted);
  o.manifest_ = std::move(manifest);
  return o;
}

VerifyOutcome VerifyOutcome::attested_by(std::string attestor, Manifest manifest) {
  VerifyOutcome o(Kind::AttestedBy, std::move(attestor));
  o.manifest_ = std::move(manifest);
  return o;
}

VerifyOutcome VerifyOutcome::revoked(const PublicKey& pubkey, std::string reason,
                                     Manifest manifest) {
  // The reason goes into the shared text field and is printed back as reason in the debug form.
  VerifyOutcome o(Kind::Revoked, std::move(reason));
  o.key_ = pubkey;
  o.manifest_ = std::move(manifest);
  return o;
}

VerifyOutcome VerifyOutcome::untrusted_publisher(const PublicKey& identity, Manifest manifest) {
  VerifyOutcome o(Kind::UntrustedPublisher);
  // The key is kept beside the manifest and printed as identity in the debug form.
  o.key_ = identity;
  o.manifest_ = std::move(manifest);
  return o;
}

VerifyOutcome VerifyOutcome::id_mismatch(const PackageId& expected, const PackageId& found) {
  VerifyOutcome o(Kind::IdMismatch);
  o.expected_id_ = expected;
  o.found_id_ = found;
  return o;
}

VerifyOutcome VerifyOutcome::bad_signed_root(SignedRootError error) {
  VerifyOutcome o(Kind::BadSignedRoot);
  o.root_error_ = std::move(error);
  return o;
}

VerifyOutcome VerifyOutcome::manifest_parse_failed(std::string message) {
  return VerifyOutcome(Kind::ManifestParseFailed, std::move(message));
}

VerifyOutcome VerifyOutcome::collection_decode_failed(CollectionError error) {
  VerifyOutcome o(Kind::CollectionDecodeFailed);
  o.collection_error_ = error;
  return o;
}

VerifyOutcome VerifyOutcome::payload_blob_hash_mismatch(std::string path) {
  return VerifyOutcome(Kind::PayloadBlobHashMismatch, std::move(path));
}

VerifyOutcome VerifyOutcome::missing_payload_blob(std::string path) {
  return VerifyOutcome(Kind::MissingPayloadBlob, std::move(path));
}

VerifyOutcome VerifyOutcome::store_error(std::string message) {
  return VerifyOutcome(Kind::StoreError, std::move(message));
}

std::string debug_verify_outcome(const VerifyOutcome& o) {
  // Renders the manifest only when called, and prints None when the outcome carries none.
  auto manifest = [&] { return o.manifest_ ? debug_manifest(*o.manifest_) : std::string("None"); };
  switch (o.kind_) {
    case Kind::Trusted:
      // Doubled braces are fmt's escape for a literal brace, so this prints "Trusted { manifest:
      // ... }".
      return fmt::format("Trusted {{ manifest: {} }}", manifest());
    case Kind::AttestedBy:
      return fmt::format("AttestedBy {{ attestor: {}, manifest: {} }}", quote_text(o.text_),
                         manifest());
    case Kind::Revoked:
      return fmt::format("Revoked {{ pubkey: {}, reason: {}, manifest: {} }}", key_form(o.key_),
                         quote_text(o.text_), manifest());
    case Kind::UntrustedPublisher:
      return fmt::format("UntrustedPublisher {{ identity: {}, manifest: {} }}", key_form(o.key_),
                         manifest());
    case Kind::MissingRoot:
      return "MissingRoot";
    case Kind::IdMismatch:
      return fmt::format("IdMismatch {{ expected: {}, found: {} }}",
                         debug_package_id(o.expected_id_), debug_package_id(o.found_id_));
    case Kind::NotSigned:
      return "NotSigned";
    case Kind::SignatureMismatch:
      return "SignatureMismatch";
    case Kind::InvalidPublisherKey:
      return "InvalidPublisherKey";
    case Kind::BadSignedRoot:
      // bad_signed_root is the factory shown that sets root_error_ for this kind, and the case
      // dereferences it without a check.
      return fmt::format("BadSignedRoot({})", o.root_error_->debug());
    case Kind::ManifestHashMismatch:
      return "ManifestHashMismatch";
    case Kind::MissingManifestBlob:
      return "MissingManifestBlob";
    case Kind::ManifestParseFailed:
      // Messages are quoted with kWholeText, unlike the attestor, reason and path fields.
      return fmt::format("ManifestParseFailed({})", quote_text(o.text_, kWholeText));
    case Kind::MissingCollectionBlob:
      return "MissingCollectionBlob";
    case Kind::CollectionHashMismatch:
      return "CollectionHashMismatch";
    case Kind::CollectionDecodeFailed:
      return fmt::format("CollectionDecodeFailed({})", o.collection_error_->debug());
    case Kind::PayloadBlobHashMismatch:
      return fmt::format("PayloadBlobHashMismatch {{ path: {} }}", quote_text(o.text_));
    case Kind::MissingPayloadBlob:
      return fmt::format("MissingPayloadBlob {{ path: {} }}", quote_text(o.text_));
    case Kind::StoreError:
      return fmt::format("StoreError({})", quote_text(o.text_, kWholeText));
  }
  // Reached only when kind_ holds a value that no case names.
  return {};
}

}  // namespace vesk
