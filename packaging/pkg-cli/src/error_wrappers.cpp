/*
 * Each wrapper turns one step's error into a one-line Error that starts with that step's fixed
 * prefix. Only the wrapped message text survives, so a store failure "x" becomes "store: x" with
 * no causes and no kind.
 */
#include "pkg_cli/error_wrappers.hpp"

#include <fmt/format.h>

namespace vesk {

Error wrap_pack_error(const PackError& error) {
  return Error(fmt::format("pack failed: {}", error.message()));
}

Error wrap_sign_error(const PackError& error) {
  return Error(fmt::format("sign: {}", error.message()));
}

// The only wrapper that takes its text from display_unpack_error instead of a message() call.
Error wrap_unpack_error(const UnpackError& error) {
  return Error(fmt::format("unpack: {}", display_unpack_error(error)));
}

Error wrap_reencode_error(const ManifestTomlError& error) {
  return Error(fmt::format("re-encode manifest: {}", error.message()));
}

Error wrap_store_error(const BlobStoreError& error) {
  return Error(fmt::format("store: {}", error.message()));
}

Error wrap_build_entry_error(const Error& error) {
  return Error(fmt::format("build entry: {}", error.message()));
}

Error wrap_emit_error(const Error& error) {
  return Error(fmt::format("emit to registry: {}", error.message()));
}

Error wrap_load_zpak_error(const Error& error) {
  return Error(fmt::format("load zpak: {}", error.message()));
}

}  // namespace vesk
