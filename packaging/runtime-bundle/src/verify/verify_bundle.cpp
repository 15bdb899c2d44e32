/*
 * Verifies a bundle directory in three steps that stop at the first failure: read bundle.toml as
 * UTF-8 text, decode it into a BundleManifest, then check the payload against it and the
 * requirements. The decoded manifest is returned only after every check passes.
 * format_verify_summary renders a verified manifest as indented lines and adds the publisher key
 * only when the manifest is signed.
 */
#include "runtime_bundle/verify/verify_bundle.hpp"

#include <fmt/format.h>

#include "runtime_bundle/bundle/bundle_manifest_reader.hpp"
#include "runtime_bundle/verify/manifest_text.hpp"
#include "runtime_bundle/verify/verify_bundle_contents.hpp"
#include "support/core/quote.hpp"
#include "support/core/utf8.hpp"

namespace vesk {

std::expected<BundleManifest, BundleError> verify_bundle(const std::string& dir,
                                                         const VerifyRequirements& requirements) {
  auto text = read_manifest_text(dir);
  if (!text) return std::unexpected(text.error());
  auto manifest = decode_bundle_manifest(*text);
  if (!manifest) {
    // Any decode failure becomes ManifestParse, carrying the decoder's own text.
    return std::unexpected(
        BundleError::with(BundleError::Kind::ManifestParse, manifest.error().text()));
  }
  if (auto r = verify_bundle_contents(dir, *manifest, requirements); !r) {
    return std::unexpected(r.error());
  }
  return std::move(*manifest);
}

std::string format_verify_summary(const std::string& dir, const BundleManifest& manifest) {
  // The directory passes through lossy_utf8 and the version and arch through shown_value before
  // printing. The file count, root hash and publisher hex are printed as stored.
  std::string out = fmt::format(
      "bundle {} verified\n  version  : {}\n  arch     : {}\n  files    : {}\n"
      "  root-hash: blake3:{}\n",
      lossy_utf8(dir), shown_value(manifest.version), shown_value(manifest.arch),
      manifest.files.size(), manifest.root_hash);
  if (manifest.is_signed())
    out += fmt::format("  publisher: ed25519:{}\n", *manifest.publisher_hex);
  return out;
}

}  // namespace vesk
