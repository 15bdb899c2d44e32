#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "package_format/blob_map.hpp"
#include "package_format/digest.hpp"

namespace vesk {

// Where a payload blob is read back from: one payload file that had those bytes.
struct PayloadSource {
  std::string relative_path;  // below the payload directory; empty when the payload is one file
  std::uint64_t size = 0;
};

// A signed package whose payload stays in its files until the package file is written.
struct StreamedPackage {
  PackageId package_id;
  BlobMap blobs;  // the signed root, the manifest and the collection
  std::filesystem::path payload_dir;
  std::map<Digest, PayloadSource> payload;  // every payload digest

  // The blobs of the package: the distinct digests among both maps.
  std::size_t blob_count() const;
};

}  // namespace vesk
