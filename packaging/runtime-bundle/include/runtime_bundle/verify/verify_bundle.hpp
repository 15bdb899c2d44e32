#pragma once

#include <expected>
#include <string>

#include "runtime_bundle/bundle/bundle_error.hpp"
#include "runtime_bundle/bundle/bundle_manifest.hpp"
#include "runtime_bundle/verify/verify_requirements.hpp"

namespace vesk {

// Checks the bundle in `dir`: its bundle.toml, the arch, that the directory holds exactly
// the listed files with their hashes, the root hash and the signature. Returns the
// decoded manifest or the first failure. Reads only; listed files are opened beneath
// `dir` without following any link.
std::expected<BundleManifest, BundleError> verify_bundle(const std::string& dir,
                                                         const VerifyRequirements& requirements);

// The lines printed after a successful verification of `dir`.
std::string format_verify_summary(const std::string& dir, const BundleManifest& manifest);

}  // namespace vesk
