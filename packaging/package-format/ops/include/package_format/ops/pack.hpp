#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>

#include "package_format/manifest/manifest.hpp"
#include "package_format/model/blob_map.hpp"
#include "package_format/model/digest.hpp"
#include "package_format/model/identity.hpp"
#include "package_format/model/pack_error.hpp"
#include "package_format/ops/payload_entries.hpp"

namespace vesk {

// A signed package as packing leaves it. `pack_package` holds every blob in `blobs`; the
// streamed pack holds there only the signed root, the manifest and the collection, and
// leaves every payload blob in a file of `payload_dir` until the package file is written.
struct PackedPackage {
  PackageId package_id;
  BlobMap blobs;
  std::filesystem::path payload_dir;
  std::map<Digest, PayloadSource> payload;  // every payload digest, when streamed

  // The blobs of the package: the distinct digests among both maps.
  std::size_t blob_count() const;
};

// Builds a signed package in memory from a manifest that already names the signer's key,
// the payload directory and the identity. Writes nothing.
std::expected<PackedPackage, PackError> pack_package(const Manifest& manifest,
                                                     const std::filesystem::path& payload_dir,
                                                     const SigningIdentity& identity);

// The same package, with the same checks and failures in the same order, but the payload
// files are only hashed: their bytes are read again when the package file is written.
std::expected<PackedPackage, PackError> pack_package_streamed(
    const Manifest& manifest, const std::filesystem::path& payload_dir,
    const SigningIdentity& identity);

}  // namespace vesk
