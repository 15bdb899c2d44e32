/*
 * Reads bundle.toml from the directory, decodes it and checks the payload against it, returning
 * the decoded manifest only when every step succeeds, and otherwise the first failure.
 */
#include "runtime_bundle/verify_bundle.hpp"

namespace vesk {

std::expected<BundleManifest, BundleError> verify_bundle(const std::string& dir,
                                                         const VerifyRequirements& requirements) {
  auto text = read_manifest_text(dir);
  if (!text) return std::unexpected(text.error());
  auto manifest = decode_bundle_manifest(*text);
  if (!manifest) {
    return std::unexpected(
        BundleError::with(BundleError::Kind::ManifestParse, manifest.error().text()));
  }
  if (auto r = verify_bundle_contents(dir, *manifest, requirements); !r) {
    return std::unexpected(r.error());
  }
  return std::move(*manifest);
}

}  // namespace vesk
