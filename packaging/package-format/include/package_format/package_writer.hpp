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

// From the entries of another package file, with `blobs` (held in memory) added and
// taking the place of any file blob of the same digest. The file's blob under `dropped`
// is left out. Entries that follow each other in the file as they follow each other in
// the new one are copied together by range, headers and padding with them; beside the
// copy, and before anything is renamed into place, every "blobs/" body of the file is
// hashed against the digest it is known by, and every copied header and padding compared
// with the one this writer writes. Where they differ, the file is written again entry by
// entry, and where a body is not what its name says, with every body of the file known by
// its own digest (`hash_payload`): the result is always what writing the package held in
// memory gives. A range that no longer reads as indexed fails the write with the file's
// changed message and nothing reaches `output`; so does a failure of `confirm`, asked
// last before the file is renamed into place.
Result<void> write_package_from_file(const std::filesystem::path& output, const PackageId& id,
                                     const BlobMap& blobs, PackageFile& file, const Digest& dropped,
                                     const std::function<Result<void>()>& confirm = {});

// `output` with the extension of its final name replaced by "zpak.tmp.{pid}".
std::filesystem::path temporary_package_path(const std::filesystem::path& output, long pid);

}  // namespace vesk
