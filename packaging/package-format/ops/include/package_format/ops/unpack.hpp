#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "package_format/manifest/manifest.hpp"
#include "package_format/manifest/toml_error.hpp"
#include "package_format/model/blob_map.hpp"
#include "package_format/model/collection.hpp"
#include "package_format/model/digest.hpp"
#include "package_format/model/signed_root.hpp"

namespace vesk {

inline constexpr std::size_t APP_ENTRY_LIMIT = 4096;
inline constexpr std::uint64_t APP_SIZE_LIMIT = 5242880;

struct UnpackError {
  enum class Kind {
    MissingRoot,
    SignedRoot,
    MissingManifest,
    MissingCollection,
    MissingPayloadBlob,
    Manifest,
    Collection,
    Store,
    Io,
    PathTraversal,
    TooManyPayloadEntries,
    PayloadTooLarge,
  };
  Kind kind = Kind::Io;
  PackageId package_id;                // MissingRoot
  SignedRootError root_error;          // SignedRoot
  std::string digest_text;             // MissingPayloadBlob
  std::string path;                    // MissingPayloadBlob, PathTraversal
  ManifestTomlError manifest_error;    // Manifest
  CollectionError collection_error;    // Collection
  BlobStoreError store_error;          // Store
  std::string io_message;              // Io: "{strerror} (os error {n})" or its own message
  std::uint64_t found = 0, limit = 0;  // TooManyPayloadEntries, PayloadTooLarge
};

std::string display_unpack_error(const UnpackError& error);
std::string debug_unpack_error(const UnpackError& error);
// The message of the error underneath, for the variants that wrap one.
std::optional<std::string> unpack_error_source(const UnpackError& error);

// The limits of a package of kind app: entry count, then the running byte sum in path order.
std::expected<void, UnpackError> check_app_limits(const PayloadCollection& collection,
                                                  const BlobSource& blobs);

// Writes the payload below `dest` and returns the parsed manifest. Files and directories
// are made relative to the destination without following any link found there, so a link
// planted in the destination cannot redirect a write; anything but a regular file found at
// a target path (a FIFO, socket or device) is refused without waiting on it. Each body is
// copied from `blobs` straight into its file.
std::expected<Manifest, UnpackError> unpack_package(const BlobSource& blobs,
                                                    const PackageId& package_id,
                                                    const std::filesystem::path& dest);

}  // namespace vesk
