#pragma once

#include <filesystem>

#include "package_format/blob_map.hpp"
#include "package_format/digest.hpp"
#include "package_format/streamed_blobs.hpp"
#include "package_format/streamed_package.hpp"
#include "support/error.hpp"

namespace vesk {

// What a package file is read into: the id its descriptor names and every blob found.
struct ReadPackage {
  PackageId package_id;
  BlobMap blobs;
};

// A package file read in one pass for verification: its payload blobs are hashed as
// they stream past and stay in the file (kept open) instead of in memory.
struct StreamedPackageFile {
  PackageId package_id;
  StreamedBlobs blobs;
};

// Writes the package as a deterministic tar archive through a temporary file beside
// `output` (flushed to disk, then renamed over it), so a reader of `output` sees the old
// file or the whole new one. Application packages over the size limit never reach it.
Result<void> write_package(const std::filesystem::path& output, const PackageId& id,
                           const BlobMap& blobs);

// Writes the same file that `write_package` writes for the package's blobs held in memory,
// the payload bodies read back from their files as they are written. A payload file that
// is no longer what packing hashed fails the write ("payload file {} changed while
// packing" under the context of its entry) and nothing reaches `output`.
Result<void> write_streamed_package(const std::filesystem::path& output,
                                    const StreamedPackage& package);

// Reads a package file into its id and blobs; trusts nothing about the content.
Result<ReadPackage> read_package(const std::filesystem::path& path);

// Reads a package file as `read_package` does, with the same checks and messages, but
// keeps only the digests and places of "blobs/" bodies.
Result<StreamedPackageFile> read_package_streamed(const std::filesystem::path& path);

// `output` with the extension of its final name replaced by "zpak.tmp.{pid}".
std::filesystem::path temporary_package_path(const std::filesystem::path& output, long pid);

}  // namespace vesk
