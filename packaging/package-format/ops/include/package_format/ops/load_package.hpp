#pragma once

#include "package_format/manifest/manifest.hpp"
#include "package_format/model/blob_map.hpp"
#include "package_format/model/digest.hpp"
#include "support/core/bytes.hpp"
#include "support/core/error.hpp"

namespace vesk {

// A package file held in memory, read into its manifest, declared id and blobs.
struct LoadedPackage {
  Manifest manifest;
  PackageId package_id;
  BlobMap blobs;
};

// Insists on format 1 and a parsable manifest; checks no signature and no hash.
Result<LoadedPackage> load_package(ByteView bytes);

// The manifest that a loaded package's signed root names, with the loader's messages:
// "signed-root blob missing", "decode signed-root", "manifest blob missing", "manifest not
// UTF-8", "decode manifest", "store: {}".
Result<Manifest> read_loaded_manifest(const BlobSource& blobs, const PackageId& id);

}  // namespace vesk
