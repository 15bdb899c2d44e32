#pragma once

#include <string_view>

#include "package_format/model/blob_map.hpp"
#include "package_format/model/digest.hpp"
#include "package_format/model/signed_root.hpp"
#include "support/core/bytes.hpp"
#include "support/core/error.hpp"

namespace vesk {

// The blob stored under `digest`, borrowed from the map: `missing` is the plain error when
// there is none, and a failed lookup reads "store: {}".
Result<const Bytes*> require_blob(const BlobMap& blobs, const Digest& digest,
                                  std::string_view missing);

// The same from any source, as a copy.
Result<Bytes> require_blob_copy(const BlobSource& blobs, const Digest& digest,
                                std::string_view missing);

// The decoded signed root stored under the package id: "signed-root blob missing" when
// absent, the decoder's own message when it does not decode.
Result<SignedRoot> require_signed_root(const BlobSource& blobs, const PackageId& id);

}  // namespace vesk
