#pragma once

#include <filesystem>

#include "package_format/model/blob_map.hpp"
#include "package_format/model/digest.hpp"
#include "support/core/error.hpp"

namespace vesk::testing {

// A package file read whole into memory: its declared id and a map holding the body of
// every content entry under its own digest, with the file reader's messages. It trusts
// nothing about the content. The reference the streamed reader (`PackageFile`) is
// compared with.
struct ReadPackage {
  PackageId package_id;
  BlobMap blobs;
};
Result<ReadPackage> read_package(const std::filesystem::path& path);

}  // namespace vesk::testing
