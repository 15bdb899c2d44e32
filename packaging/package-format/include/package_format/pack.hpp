#pragma once

#include <expected>
#include <filesystem>

#include "package_format/blob_map.hpp"
#include "package_format/digest.hpp"
#include "package_format/identity.hpp"
#include "package_format/manifest.hpp"
#include "package_format/pack_error.hpp"
#include "package_format/streamed_package.hpp"

namespace vesk {

struct PackedPackage {
  PackageId package_id;
  BlobMap blobs;
};

// Builds a signed package in memory from a manifest that already names the signer's key,
// the payload directory and the identity. Writes nothing.
std::expected<PackedPackage, PackError> pack_package(const Manifest& manifest,
                                                     const std::filesystem::path& payload_dir,
                                                     const SigningIdentity& identity);

// The same package, with the same checks and failures in the same order, but the payload
// files are only hashed: their bytes are read again when the package file is written.
std::expected<StreamedPackage, PackError> pack_package_streamed(
    const Manifest& manifest, const std::filesystem::path& payload_dir,
    const SigningIdentity& identity);

}  // namespace vesk
