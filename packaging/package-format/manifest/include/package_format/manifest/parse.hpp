#pragma once

#include <expected>
#include <string_view>

#include "package_format/manifest/manifest.hpp"
#include "package_format/manifest/toml_error.hpp"

namespace vesk {

// Reads a whole `manifest.toml` text (one leading byte-order mark skipped) into a
// Manifest, its services and provider lists normalised, or fails with exactly one
// positioned error, always the `Toml` variant.
std::expected<Manifest, ManifestTomlError> parse_manifest(std::string_view text);

}  // namespace vesk
