#pragma once

#include <expected>
#include <string>

#include "runtime_bundle/bundle/bundle_error.hpp"
#include "runtime_bundle/bundle/bundle_manifest.hpp"

namespace vesk {

// The text of bundle.toml. Fails only for a number TOML cannot hold.
std::expected<std::string, BundleError> encode_bundle_manifest(const BundleManifest& manifest);

}  // namespace vesk
