#pragma once

#include "package_format/manifest/toml_error.hpp"
#include "package_format/model/blob_map.hpp"
#include "package_format/model/pack_error.hpp"
#include "package_format/ops/unpack.hpp"
#include "support/core/error.hpp"

namespace vesk {

// One-level wrappers: each makes a new message that embeds the wrapped error's message
// and keeps none of its causes, so the report shows one line for the whole failure.

Error wrap_pack_error(const PackError& error);              // "pack failed: {}"
Error wrap_sign_error(const PackError& error);              // "sign: {}"
Error wrap_unpack_error(const UnpackError& error);          // "unpack: {}"
Error wrap_reencode_error(const ManifestTomlError& error);  // "re-encode manifest: {}"
Error wrap_store_error(const BlobStoreError& error);        // "store: {}"
Error wrap_build_entry_error(const Error& error);           // "build entry: {}"
Error wrap_emit_error(const Error& error);                  // "emit to registry: {}"
Error wrap_load_zpak_error(const Error& error);             // "load zpak: {}"

}  // namespace vesk
