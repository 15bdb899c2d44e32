#pragma once

#include <expected>
#include <string>

#include "runtime_bundle/bundle/bundle_error.hpp"
#include "runtime_bundle/bundle/bundle_manifest.hpp"
#include "runtime_bundle/verify/verify_requirements.hpp"

namespace vesk {

// The checks after bundle.toml has been read and decoded into `manifest`.
std::expected<void, BundleError> verify_bundle_contents(const std::string& dir,
                                                        const BundleManifest& manifest,
                                                        const VerifyRequirements& requirements);

}  // namespace vesk
