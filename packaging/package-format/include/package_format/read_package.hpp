#pragma once

#include <filesystem>

#include "package_format/blob_map.hpp"
#include "package_format/digest.hpp"
#include "support/core/error.hpp"

namespace vesk {

// A package file read whole into its id and blobs, for callers that want them in memory;
// it trusts nothing about the content.
struct ReadPackage {
  PackageId package_id;
  BlobMap blobs;
};
Result<ReadPackage> read_package(const std::filesystem::path& path);

}  // namespace vesk
