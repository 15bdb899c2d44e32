#pragma once

#include <expected>
#include <string_view>

#include "package_format/manifest.hpp"
#include "package_format/manifest_toml_error.hpp"

namespace vesk {

// Reads a whole `manifest.toml` text into a `Manifest`, or one positioned error.
std::expected<Manifest, ManifestTomlError> parse_manifest(std::string_view text);

}  // namespace vesk
