#pragma once

#include <expected>
#include <string>

#include "runtime_bundle/bundle/bundle_error.hpp"

namespace vesk {

// The text of `dir`/bundle.toml: missing (of any kind) is ManifestNotFound, unreadable or
// not UTF-8 an I/O error.
std::expected<std::string, BundleError> read_manifest_text(const std::string& dir);

}  // namespace vesk
