/*
 * Builds a signed package from a manifest, a payload directory and a signing identity, in one of
 * two ways. pack_package reads every file's bytes into the blob map. pack_package_streamed only
 * scans the files, keeping each digest with its path, size, device and inode so the bodies can be
 * read from the directory later. Both first check the publisher key, then build the path-to-digest
 * collection and the path list in walk order for seal_package. seal_package validates the
 * manifest, stores the collection, the canonical manifest and the signed root, and yields the
 * package id. Both run inside within_memory.
 */
#include "package_format/ops/pack.hpp"

#include <cerrno>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "package_format/manifest/encode.hpp"
#include "package_format/manifest/validate.hpp"
#include "package_format/model/collection.hpp"
#include "package_format/model/signed_root.hpp"
#include "package_format/payload/payload_reader.hpp"
#include "support/core/error.hpp"

namespace vesk {
namespace {

std::unexpected<PackError> pack_error(PackError::Kind kind, std::string detail = {}) {
  PackError e;
  e.kind = kind;
  e.detail = std::move(detail);
  return std::unexpected(e);
}

// The manifest's publisher identity must parse as a public key, or the pack fails as a manifest
// validation error carrying the parser's message. It must also equal the signing identity's key,
// so neither pack signs under a key other than the one the manifest names.
std::expected<void, PackError> check_publisher(const Manifest& manifest,
                                               const SigningIdentity& identity) {
  auto key = parse_public_key(manifest.publisher.identity);
  if (!key) {
    auto error = ManifestError::bad_publisher_identity(key.error().message());
    return pack_error(PackError::Kind::ManifestValidation, error.message());
  }
  if (*key != identity.public_key()) return pack_error(PackError::Kind::PublisherMismatch);
  return {};
}

// The stored manifest is the canonical text with the signature emptied.
std::expected<std::string, PackError> canonical_manifest(const Manifest& manifest) {
  // Only a copy is emptied, so the caller's manifest keeps its signature.
  Manifest copy = clone_manifest(manifest);
  copy.publisher.signature.clear();
  auto text = encode_manifest(copy);
  if (!text) return pack_error(PackError::Kind::ManifestReEncode, text.error().message());
  return std::move(*text);
}

// Everything after the payload is known: the manifest is validated against the paths (in
// walk order), and the collection, the canonical manifest and the signed root are stored.
std::expected<PackageId, PackError> seal_package(const Manifest& manifest,
                                                 const SigningIdentity& identity,
                                                 const PayloadCollection& collection,
                                                 std::span<const std::string> paths,
                                                 BlobMap& blobs) {
  if (auto valid = validate_manifest(manifest, paths); !valid) {
    return pack_error(PackError::Kind::ManifestValidation, valid.error().message());
  }
  // The collection and the manifest are stored first, because the signature covers both of their
  // digests together with the publisher key.
  auto payload_root = blobs.put_blob(encode_collection(collection));
  if (!payload_root) return pack_error(PackError::Kind::BlobStore, payload_root.error().message());
  auto manifest_text = canonical_manifest(manifest);
  if (!manifest_text) return std::unexpected(manifest_text.error());
  auto manifest_hash = blobs.put_blob(as_bytes(*manifest_text));
  if (!manifest_hash)
    return pack_error(PackError::Kind::BlobStore, manifest_hash.error().message());

  SignedRoot root;
  root.manifest_hash = *manifest_hash;
  root.payload_root_hash = *payload_root;
  root.publisher_key = identity.public_key();
  auto signature = sign_with_identity(
      identity, signing_message(*manifest_hash, *payload_root, root.publisher_key));
  if (!signature) return std::unexpected(signature.error());
  root.signature = *signature;
  auto encoded = encode_signed_root(root);
  if (auto stored = blobs.put_blob(ByteView(encoded)); !stored) {
    return pack_error(PackError::Kind::BlobStore, stored.error().message());
  }
  return compute_package_id(root);
}

// Memory that runs out while the package is put together fails the pack with its own
// prefix, rather than ending the command with the system's text alone.
template <class Pack>
std::expected<PackedPackage, PackError> within_memory(Pack&& pack) {
  // Only std::bad_alloc is turned into an Io pack error; any other exception passes out unchanged.
  try {
    return pack();
  } catch (const std::bad_alloc&) {
    return pack_error(PackError::Kind::Io, os_error_text(ENOMEM));
  }
}

std::expected<PackedPackage, PackError> pack_read(const Manifest& manifest,
                                                  const std::filesystem::path& payload_dir,
                                                  const SigningIdentity& identity) {
  if (auto ok = check_publisher(manifest, identity); !ok) return std::unexpected(ok.error());

  auto files = read_payload(payload_dir);
  if (!files) return std::unexpected(files.error());
  PackedPackage package;
  PayloadCollection collection;
  std::vector<std::string> paths;
  paths.reserve(files->size());
  for (auto& file : *files) {
    // The content is moved into the map; put_blob yields the digest that the collection then maps
    // this path to.
    auto digest = package.blobs.put_blob(std::move(file.content));
    if (!digest) return pack_error(PackError::Kind::BlobStore, digest.error().message());
    collection.emplace(file.relative_path, *digest);
    // The path is moved only after emplace has taken its copy for the collection.
    paths.push_back(std::move(file.relative_path));
  }

  auto id = seal_package(manifest, identity, collection, paths, package.blobs);
  if (!id) return std::unexpected(id.error());
  package.package_id = *id;
  return package;
}

std::expected<PackedPackage, PackError> pack_scanned(const Manifest& manifest,
                                                     const std::filesystem::path& payload_dir,
                                                     const SigningIdentity& identity) {
  if (auto ok = check_publisher(manifest, identity); !ok) return std::unexpected(ok.error());

  auto files = scan_payload(payload_dir);
  if (!files) return std::unexpected(files.error());
  PackedPackage package;
  package.payload_dir = payload_dir;
  PayloadCollection collection;
  std::vector<std::string> paths;
  paths.reserve(files->size());
  for (auto& file : *files) {
    // try_emplace keeps the first source for a digest. For example, two files with the same bytes
    // share one entry and are read later from the first path.
    collection.emplace(file.relative_path, file.digest);
    package.payload.try_emplace(
        file.digest, PayloadSource{file.relative_path, file.size, file.device, file.inode});
    paths.push_back(std::move(file.relative_path));
  }

  auto id = seal_package(manifest, identity, collection, paths, package.blobs);
  if (!id) return std::unexpected(id.error());
  package.package_id = *id;
  return package;
}

}  // namespace

// Counts the stored blobs plus each scanned digest the map does not already hold. For example, 3
// stored blobs (collection, manifest, root) and 5 scanned files, one with the manifest's bytes,
// give 3 + 4 = 7. After pack_package the payload map is empty, so the count is blobs.size().
std::size_t PackedPackage::blob_count() const {
  std::size_t count = blobs.size();
  for (const auto& entry : payload) {
    if (!blobs.find(entry.first)) ++count;
  }
  return count;
}

std::expected<PackedPackage, PackError> pack_package(const Manifest& manifest,
                                                     const std::filesystem::path& payload_dir,
                                                     const SigningIdentity& identity) {
  // The lambda runs at once inside within_memory, so capturing by reference is enough.
  return within_memory([&] { return pack_read(manifest, payload_dir, identity); });
}

std::expected<PackedPackage, PackError> pack_package_streamed(
    const Manifest& manifest, const std::filesystem::path& payload_dir,
    const SigningIdentity& identity) {
  return within_memory([&] { return pack_scanned(manifest, payload_dir, identity); });
}

}  // namespace vesk
