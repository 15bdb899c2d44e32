#pragma once

#include <expected>
#include <optional>
#include <set>
#include <string>

#include "runtime_bundle/bundle_error.hpp"
#include "runtime_bundle/bundle_manifest.hpp"

namespace vesk {

// What the verify command demands beyond a sound bundle.
struct VerifyRequirements {
  std::optional<std::string> require_publisher;  // plain key hex, either case
  bool require_signature = false;
  std::optional<std::string> require_arch;
};

// Checks the bundle in `dir`: its bundle.toml, the arch, that the directory holds exactly
// the listed files with their hashes, the root hash and the signature. Returns the
// decoded manifest or the first failure. Reads only; listed files are opened beneath
// `dir` without following any link.
std::expected<BundleManifest, BundleError> verify_bundle(const std::string& dir,
                                                         const VerifyRequirements& requirements);

// The text of `dir`/bundle.toml: missing (of any kind) is ManifestNotFound, unreadable or
// not UTF-8 an I/O error.
std::expected<std::string, BundleError> read_manifest_text(const std::string& dir);

// The checks after bundle.toml has been read and decoded into `manifest`.
std::expected<void, BundleError> verify_bundle_contents(const std::string& dir,
                                                        const BundleManifest& manifest,
                                                        const VerifyRequirements& requirements);

// Adds every entry below `dir` that is not a directory (links are not followed) to
// `found`, as its "/"-separated path relative to `dir`.
std::expected<void, BundleError> walk_payload(const std::string& dir, std::set<std::string>& found);

// The signature step: an unsigned bundle passes unless a signature is required; a signed
// one must verify against its own publisher key, which must be the required one if any.
std::expected<void, BundleError> check_bundle_signature(const BundleManifest& manifest,
                                                        const VerifyRequirements& requirements);

// The lines printed after a successful verification of `dir`.
std::string format_verify_summary(const std::string& dir, const BundleManifest& manifest);

}  // namespace vesk
