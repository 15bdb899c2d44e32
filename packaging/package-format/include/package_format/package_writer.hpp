#pragma once

#include <filesystem>
#include <functional>

#include "package_format/blob_map.hpp"
#include "package_format/digest.hpp"
#include "package_format/pack.hpp"
#include "package_format/package_file.hpp"
#include "support/core/error.hpp"

namespace vesk {

// The package file's layout: "zpak.toml", "signed-root", "manifest.toml",
// "collection.zrc", then one "blobs/<hex>" entry for every other blob in digest order,
// each with the same reproducible header. Every writer below writes that file through a
// temporary file beside `output` (flushed to disk, then renamed over it), so a reader of
// `output` sees the old file or the whole new one; application packages over the size
// limit never reach it. They differ only in where the blobs' bytes come from.

// From blobs held in memory.
Result<void> write_package(const std::filesystem::path& output, const PackageId& id,
                           const BlobMap& blobs);

// From a package packed by streaming, its payload files read back as they are written
// (`PackedPackage::payload`; blobs held in memory are written from memory): a payload
// file that is no longer what packing hashed fails the write ("payload file {} changed while
// packing" under the context of its entry) and nothing reaches `output`.
Result<void> write_streamed_package(const std::filesystem::path& output,
                                    const PackedPackage& package);

// From the entries of another package file, copied by range, with `blobs` (held in
// memory) added and taking the place of any file blob of the same digest. The file's blob
// under `dropped` is left out. A range that no longer reads as indexed fails the write
// with the file's changed message and nothing reaches `output`; so does a failure of
// `confirm`, asked last before the file is renamed into place.
Result<void> write_package_from_file(const std::filesystem::path& output, const PackageId& id,
                                     const BlobMap& blobs, const PackageFile& file,
                                     const Digest& dropped,
                                     const std::function<Result<void>()>& confirm = {});

// `output` with the extension of its final name replaced by "zpak.tmp.{pid}".
std::filesystem::path temporary_package_path(const std::filesystem::path& output, long pid);

}  // namespace vesk
