#pragma once

#include <optional>
#include <span>
#include <string>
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
// check that failed.
struct VerifyOutcome {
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
  Kind kind = Kind::MissingRoot;
  std::optional<Manifest> manifest;  // Trusted, AttestedBy, Revoked, UntrustedPublisher
  PublicKey key{};                   // Revoked (pubkey), UntrustedPublisher (identity)
  std::string text;                  // AttestedBy, Revoked (reason), ManifestParseFailed,
                                     // PayloadBlobHashMismatch and MissingPayloadBlob
                                     // (path), StoreError
  PackageId expected_id, found_id;   // IdMismatch
  SignedRootError root_error;        // BadSignedRoot
  CollectionError collection_error;  // CollectionDecodeFailed

  bool passed() const { return kind <= Kind::UntrustedPublisher; }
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
