#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "package_format/manifest/manifest.hpp"
#include "package_format/model/blob_source.hpp"
#include "package_format/model/collection.hpp"
#include "package_format/model/digest.hpp"
#include "package_format/model/keys.hpp"
#include "package_format/model/signed_root.hpp"

namespace vesk {

// The verdict on a package: a verdict on a sound package (the first four), or the first
// check that failed. Each kind is made by its own constructor, with the values it reports
// and nothing else.
class VerifyOutcome {
 public:
  enum class Kind {
    Trusted,
    AttestedBy,
    Revoked,
    UntrustedPublisher,
    MissingRoot,
    IdMismatch,
    NotSigned,
    SignatureMismatch,
    InvalidPublisherKey,
    BadSignedRoot,
    ManifestHashMismatch,
    MissingManifestBlob,
    ManifestParseFailed,
    MissingCollectionBlob,
    CollectionHashMismatch,
    CollectionDecodeFailed,
    PayloadBlobHashMismatch,
    MissingPayloadBlob,
    StoreError,
  };

  static VerifyOutcome trusted(Manifest manifest);
  static VerifyOutcome attested_by(std::string attestor, Manifest manifest);
  static VerifyOutcome revoked(const PublicKey& pubkey, std::string reason, Manifest manifest);
  static VerifyOutcome untrusted_publisher(const PublicKey& identity, Manifest manifest);
  static VerifyOutcome missing_root() { return VerifyOutcome(Kind::MissingRoot); }
  static VerifyOutcome id_mismatch(const PackageId& expected, const PackageId& found);
  static VerifyOutcome not_signed() { return VerifyOutcome(Kind::NotSigned); }
  static VerifyOutcome signature_mismatch() { return VerifyOutcome(Kind::SignatureMismatch); }
  static VerifyOutcome invalid_publisher_key() { return VerifyOutcome(Kind::InvalidPublisherKey); }
  static VerifyOutcome bad_signed_root(SignedRootError error);
  static VerifyOutcome manifest_hash_mismatch() {
    return VerifyOutcome(Kind::ManifestHashMismatch);
  }
  static VerifyOutcome missing_manifest_blob() { return VerifyOutcome(Kind::MissingManifestBlob); }
  static VerifyOutcome manifest_parse_failed(std::string message);
  static VerifyOutcome missing_collection_blob() {
    return VerifyOutcome(Kind::MissingCollectionBlob);
  }
  static VerifyOutcome collection_hash_mismatch() {
    return VerifyOutcome(Kind::CollectionHashMismatch);
  }
  static VerifyOutcome collection_decode_failed(CollectionError error);
  static VerifyOutcome payload_blob_hash_mismatch(std::string path);
  static VerifyOutcome missing_payload_blob(std::string path);
  static VerifyOutcome store_error(std::string message);

  Kind kind() const { return kind_; }
  bool passed() const { return kind_ <= Kind::UntrustedPublisher; }

  // The parsed manifest of a verdict; none for a failed check.
  const std::optional<Manifest>& manifest() const { return manifest_; }
  // Revoked's pubkey, UntrustedPublisher's identity.
  const PublicKey& key() const { return key_; }
  // AttestedBy's attestor, Revoked's reason, the path of PayloadBlobHashMismatch and
  // MissingPayloadBlob, the message of ManifestParseFailed and StoreError.
  const std::string& text() const { return text_; }

 private:
  explicit VerifyOutcome(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}

  friend std::string debug_verify_outcome(const VerifyOutcome& outcome);

  Kind kind_;
  std::optional<Manifest> manifest_;
  PublicKey key_{};
  std::string text_;
  PackageId expected_id_, found_id_;                 // IdMismatch
  std::optional<SignedRootError> root_error_;        // BadSignedRoot
  std::optional<CollectionError> collection_error_;  // CollectionDecodeFailed
};

VerifyOutcome verify_package(const BlobSource& blobs, const PackageId& package_id,
                             std::span<const PublicKey> trusted);

// The same, for a caller that has already read and decoded the package's signed root
// (`root`, the blob stored under the package id): the checks from the id on.
VerifyOutcome verify_package(const BlobSource& blobs, const PackageId& package_id,
                             const SignedRoot& root, std::span<const PublicKey> trusted);

// Attestations are carried but not yet judged: no attestor is ever named.
std::optional<std::string> check_attestations(const std::vector<TrustAttestation>& attested_by);

// The single-line diagnostic form, e.g. "MissingPayloadBlob { path: \"bin/app\" }".
std::string debug_verify_outcome(const VerifyOutcome& outcome);

}  // namespace vesk
