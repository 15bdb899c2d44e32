#pragma once

#include <expected>
#include <string_view>

#include "runtime_bundle/bundle/bundle_manifest.hpp"
#include "support/toml/error.hpp"
#include "support/toml/value.hpp"

namespace vesk {

// Reads the text of bundle.toml (a leading byte-order mark skipped). Unknown keys are
// ignored; `files` defaults to empty and `produced_at` to 0. Hashes, keys and paths are
// not checked here.
std::expected<BundleManifest, toml::TomlError> decode_bundle_manifest(std::string_view text);

// Reads one element of `files`: a table with path, hash and size, or an array holding
// them in that order.
std::expected<BundleFile, toml::TomlError> decode_bundle_file(const toml::Value& value);

}  // namespace vesk
