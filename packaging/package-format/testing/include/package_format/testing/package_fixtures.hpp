#pragma once

#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "package_format/manifest/encode.hpp"
#include "package_format/model/blob_map.hpp"
#include "package_format/model/collection.hpp"
#include "package_format/model/identity.hpp"
#include "package_format/model/signed_root.hpp"
#include "package_format/testing/manifest_fixtures.hpp"
#include "support/tar/writer.hpp"

// Packages assembled blob by blob, so tests can hold any path or any defect that a
// payload directory could not produce.
namespace vesk::fixtures {

inline SigningIdentity test_identity(std::uint8_t seed = 7) {
  std::array<std::uint8_t, 32> secret;
  secret.fill(seed);
  return SigningIdentity::from_secret(secret);
}

inline Manifest app_manifest(const SigningIdentity& identity, std::string bin = "bin/app") {
  Manifest m = minimal_manifest();
  m.package.kind = PackageKind::App;
  m.publisher.identity = public_key_text(identity.public_key());
  m.entrypoint = Entrypoint{};
  m.entrypoint->bin = std::move(bin);
  return m;
}

struct BuiltPackage {
  PackageId id;
  BlobMap blobs;
  SignedRoot root;
};

// Stores the files, the collection and the manifest text, and signs the root (unless
// `sign` is false).
inline BuiltPackage build_package(const std::string& manifest_text,
                                  const std::map<std::string, std::string>& files,
                                  const SigningIdentity& identity, bool sign = true) {
  BuiltPackage p;
  PayloadCollection collection;
  for (const auto& [path, content] : files) {
    collection[path] = *p.blobs.put_blob(as_bytes(content));
  }
  p.root.payload_root_hash = *p.blobs.put_blob(encode_collection(collection));
  p.root.manifest_hash = *p.blobs.put_blob(as_bytes(manifest_text));
  p.root.publisher_key = identity.public_key();
  if (sign) {
    p.root.signature = *sign_with_identity(
        identity,
        signing_message(p.root.manifest_hash, p.root.payload_root_hash, p.root.publisher_key));
  }
  auto encoded = encode_signed_root(p.root);
  p.blobs.put_blob(ByteView(encoded));
  p.id = compute_package_id(p.root);
  return p;
}

inline BuiltPackage build_package(const Manifest& manifest,
                                  const std::map<std::string, std::string>& files,
                                  const SigningIdentity& identity, bool sign = true) {
  return build_package(*encode_manifest(manifest), files, identity, sign);
}

// The same blobs without the one under `digest`.
inline BlobMap without(const BlobMap& blobs, const Digest& digest) {
  BlobMap out;
  for (const auto& [d, bytes] : blobs) {
    if (d != digest) out.put_blob(ByteView(bytes));
  }
  return out;
}

// A tar archive of the entries in order, each a regular file: a package file shaped by
// hand, as a hostile author could. A name the writer refuses throws.
inline Bytes tar_of(std::initializer_list<std::pair<std::string, std::string>> entries) {
  Bytes out;
  auto w = tar::Writer::to_bytes(out);
  for (const auto& [name, body] : entries) {
    if (!w.append(name, as_bytes(body))) throw std::runtime_error("tar entry " + name);
  }
  if (!w.finish()) throw std::runtime_error("tar end");
  return out;
}

}  // namespace vesk::fixtures
