/*
 * Builds deterministic test identities, manifests and package archives. make_zpak puts each
 * payload file, the collection, the manifest and the signed root into a BlobMap, derives the
 * package id from the root, then writes a tar archive with "zpak.toml" first and one
 * "blobs/<digest>" entry per blob. Recipe flags can leave out one payload blob or the collection,
 * or leave the root unsigned.
 */
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "package_format/blob_map.hpp"
#include "package_format/collection.hpp"
#include "package_format/digest.hpp"
#include "package_format/identity.hpp"
#include "package_format/keys.hpp"
#include "package_format/manifest.hpp"
#include "package_format/manifest_encode.hpp"
#include "package_format/package_descriptor.hpp"
#include "package_format/signed_root.hpp"
#include "support/bytes.hpp"
#include "support/tar_writer.hpp"

// Package files assembled in memory, blob by blob, so a test can leave any blob out or
// sign the root with a key the manifest does not name.
namespace vesk::fixtures {

// Every byte of the secret is the seed, so the same seed gives the same identity on every run.
inline SigningIdentity identity_of(std::uint8_t seed) {
  std::array<std::uint8_t, 32> secret;
  secret.fill(seed);
  return SigningIdentity::from_secret(secret);
}

inline Manifest manifest_for(const SigningIdentity& publisher, PackageKind kind = PackageKind::App,
                             std::string id = "org.example.app", std::string version = "1.2.3") {
  Manifest m;
  m.package.id = std::move(id);
  m.package.version = std::move(version);
  m.package.kind = kind;
  // The manifest names this key, so signing with another identity makes the root disagree with the
  // manifest.
  m.publisher.identity = public_key_text(publisher.public_key());
  return m;
}

struct ZpakRecipe {
  explicit ZpakRecipe(Manifest m) : manifest(std::move(m)) {}

  Manifest manifest;
  std::map<std::string, std::string> files{{"bin/app", "#!/bin/sh\necho hi\n"}};
  bool sign = true;
  bool drop_collection = false;
  std::optional<std::string> drop_file;  // a payload path whose blob is left out
};

struct Zpak {
  Bytes bytes;
  PackageId id;
};

// The package file of `recipe`, its root signed by `signer` (whose key it carries).
inline Zpak make_zpak(const ZpakRecipe& recipe, const SigningIdentity& signer) {
  BlobMap blobs;
  PayloadCollection collection;
  std::optional<Digest> dropped;
  for (const auto& [path, content] : recipe.files) {
    // Blobs are keyed by digest, so files with equal content share one blob, and dropping one of
    // them drops the blob for all.
    collection[path] = *blobs.put_blob(as_bytes(content));
    if (recipe.drop_file == path) dropped = collection[path];
  }
  Bytes collection_bytes = encode_collection(collection);
  SignedRoot root;
  // The root names the collection's hash even when its blob is left out of the archive.
  root.payload_root_hash = hash_bytes(collection_bytes);
  if (!recipe.drop_collection) blobs.put_blob(ByteView(collection_bytes));
  root.manifest_hash = *blobs.put_blob(as_bytes(*encode_manifest(recipe.manifest)));
  root.publisher_key = signer.public_key();
  if (recipe.sign) {
    // Signs the manifest hash, the payload root hash and the root's key together; with `sign`
    // false the signature keeps its default value.
    root.signature = *sign_with_identity(
        signer, signing_message(root.manifest_hash, root.payload_root_hash, root.publisher_key));
  }
  auto encoded = encode_signed_root(root);
  blobs.put_blob(ByteView(encoded));

  Zpak out;
  // The id is derived from the root, so it is computed for unsigned roots too.
  out.id = compute_package_id(root);
  auto archive = tar::Writer::to_bytes(out.bytes);
  std::string descriptor = encode_package_descriptor(out.id);
  (void)archive.append("zpak.toml", as_bytes(descriptor));
  // Entries follow the BlobMap's iteration order; the dropped digest is skipped.
  for (const auto& [digest, bytes] : blobs) {
    if (dropped == digest) continue;
    (void)archive.append("blobs/" + digest_text(digest), bytes);
  }
  (void)archive.finish();
  return out;
}

inline Zpak make_zpak(const SigningIdentity& publisher, PackageKind kind = PackageKind::App) {
  return make_zpak(ZpakRecipe(manifest_for(publisher, kind)), publisher);
}

}  // namespace vesk::fixtures
