#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "package_format/model/blob_map.hpp"
#include "package_format/model/digest.hpp"
#include "package_format/ops/pack.hpp"
#include "support/core/error.hpp"

namespace vesk {

// The size limit a package's manifest sets on its package file: `APP_SIZE_LIMIT` for an
// application, none for the other kinds. "manifest is not UTF-8" and "decode package
// manifest", each over the reader's error, where the manifest does not read.
Result<std::optional<std::uint64_t>> package_size_limit(ByteView manifest);

// The package file of blobs held in memory (see `write_package_file`).
Result<void> write_package(const std::filesystem::path& output, const PackageId& id,
                           const BlobMap& blobs);

// The package file of a package packed by streaming, its payload files read back as they
// are written (`PayloadEntries`): a payload file that is no longer what packing hashed
// fails the write under the context of its entry, and nothing reaches `output`.
Result<void> write_streamed_package(const std::filesystem::path& output,
                                    const PackedPackage& package);

}  // namespace vesk
