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
#include "support/fs/unique_fd.hpp"

namespace vesk {

inline constexpr std::size_t APP_ENTRY_LIMIT = 4096;
inline constexpr std::uint64_t APP_SIZE_LIMIT = 5242880;

// Why a package was not unpacked. Each kind is made by its own constructor, with the
// values it reports and nothing else.
class UnpackError {
 public:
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

  static UnpackError missing_root(const PackageId& package_id);
  static UnpackError signed_root(SignedRootError error);
  static UnpackError missing_manifest() { return UnpackError(Kind::MissingManifest); }
  static UnpackError missing_collection() { return UnpackError(Kind::MissingCollection); }
  static UnpackError missing_payload_blob(const Digest& digest, std::string path);
  static UnpackError manifest(ManifestTomlError error);
  static UnpackError collection(CollectionError error);
  static UnpackError store(BlobStoreError error);
  // "{strerror} (os error {n})" for a failed call, else the failure's own message.
  static UnpackError io(std::string message);
  static UnpackError path_traversal(std::string path);
  static UnpackError too_many_payload_entries(std::uint64_t found, std::uint64_t limit);
  static UnpackError payload_too_large(std::uint64_t found, std::uint64_t limit);

  Kind kind() const { return kind_; }

 private:
  explicit UnpackError(Kind kind) : kind_(kind) {}
  UnpackError(Kind kind, std::uint64_t found, std::uint64_t limit)
      : kind_(kind), found_(found), limit_(limit) {}

  friend std::string display_unpack_error(const UnpackError& error);
  friend std::string debug_unpack_error(const UnpackError& error);
  friend std::optional<std::string> unpack_error_source(const UnpackError& error);

  Kind kind_;
  PackageId package_id_;                             // MissingRoot
  std::optional<SignedRootError> root_error_;        // SignedRoot
  std::string digest_text_;                          // MissingPayloadBlob
  std::string path_;                                 // MissingPayloadBlob, PathTraversal
  std::optional<ManifestTomlError> manifest_error_;  // Manifest
  std::optional<CollectionError> collection_error_;  // Collection
  std::optional<BlobStoreError> store_error_;        // Store
  std::string io_message_;                           // Io
  std::uint64_t found_ = 0, limit_ = 0;              // TooManyPayloadEntries, PayloadTooLarge
};

std::string display_unpack_error(const UnpackError& error);
std::string debug_unpack_error(const UnpackError& error);
// The message of the error underneath, for the variants that wrap one.
std::optional<std::string> unpack_error_source(const UnpackError& error);

// The limits of a package of kind app: entry count, then the running byte sum in path order.
std::expected<void, UnpackError> check_app_limits(const PayloadCollection& collection,
                                                  const BlobSource& blobs);

// A package unpacked: its parsed manifest, and the destination as unpacking opened it,
// so that what the caller writes there too (the manifest's copy) goes into the directory
// the payload went into, whatever happens to its path meanwhile.
struct UnpackedPackage {
  Manifest manifest;
  UniqueFd destination;
};

// Writes the payload below `dest` and returns the parsed manifest. Files and directories
// are made relative to the destination without following any link found there, so a link
// planted in the destination cannot redirect a write; anything but a regular file found at
// a target path (a FIFO, socket or device) is refused without waiting on it; a link on the
// way is named as such. Each body is copied from `blobs` straight into its file, and a
// package file read by range hashes what it writes in the same read: a body no longer
// that of its digest (the file was rewritten in place) fails naming the payload path. A
// file that is not written whole, whatever ends it (a full disk, a shortage of memory), is
// removed, and the I/O error names its payload path; so is one that a stop signal comes
// to while it is written (pending_file.hpp). The destination is opened once, after it is
// made, and every file and directory below it is reached beneath that descriptor.
std::expected<UnpackedPackage, UnpackError> unpack_package(const BlobSource& blobs,
                                                           const PackageId& package_id,
                                                           const std::filesystem::path& dest);

}  // namespace vesk
