#pragma once

#include <expected>

#include "runtime_bundle/bundle/bundle_error.hpp"
#include "runtime_bundle/bundle/bundle_manifest.hpp"
#include "runtime_bundle/verify/verify_requirements.hpp"

namespace vesk {

// The signature step: an unsigned bundle passes unless a signature is required; a signed
// one must verify against its own publisher key, which must be the required one if any.
std::expected<void, BundleError> check_bundle_signature(const BundleManifest& manifest,
                                                        const VerifyRequirements& requirements);

}  // namespace vesk
