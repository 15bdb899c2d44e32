#pragma once

#include <expected>
#include <string>

#include "package_format/manifest/manifest.hpp"
#include "package_format/manifest/toml_error.hpp"

namespace vesk {

// The canonical `manifest.toml` text of a manifest: fixed key order, one spelling per
// enumerated value, and fixed rules for which keys appear. Nothing is validated; a path
// or text that is not UTF-8 fails as the `Encode` variant.
std::expected<std::string, ManifestTomlError> encode_manifest(const Manifest& manifest);

}  // namespace vesk
