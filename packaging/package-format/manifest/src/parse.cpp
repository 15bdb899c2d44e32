/*
 * Turns manifest TOML text into a Manifest. read_document parses the text and passes the root
 * value to read_manifest_table, which sends each top-level table to its own reader. Read errors
 * are wrapped through ManifestTomlError::from_toml. A manifest that reads successfully is then
 * normalized before it is returned.
 */
#include "package_format/manifest/parse.hpp"

#include "package_format/manifest/normalize.hpp"
#include "package_format/manifest/tables.hpp"
#include "support/toml/record.hpp"

namespace vesk {

ReadResult<Manifest> read_manifest_table(const toml::Value& root) {
  using toml::field;
  // `package`, `publisher` and `sandbox` must be present. The other sections may be absent.
  return toml::Record<Manifest>(
             "Manifest",
             {
                 field("package", &Manifest::package, read_package_table).required(),
                 field("publisher", &Manifest::publisher, read_publisher_table).required(),
                 field("trust", &Manifest::trust, read_trust_table),
                 field("continuity", &Manifest::continuity, read_continuity_table),
                 field("accessibility", &Manifest::accessibility, read_accessibility_table),
                 field("sandbox", &Manifest::sandbox, read_sandbox_table).required(),
                 field("entrypoint", &Manifest::entrypoint, read_entrypoint_table),
                 field("providers", &Manifest::providers, read_providers_table),
                 field("cli", &Manifest::cli, read_cli_table),
             })
      .read(root);
}

std::expected<Manifest, ManifestTomlError> parse_manifest(std::string_view text) {
  auto manifest = toml::read_document(text, read_manifest_table);
  // On failure, the function returns before normalize_manifest runs.
  if (!manifest) return std::unexpected(ManifestTomlError::from_toml(std::move(manifest.error())));
  // Normalization runs only on a successful read, so every returned manifest already has
  // deduplicated provider lists and service protocols filled in.
  normalize_manifest(*manifest);
  return std::move(*manifest);
}

}  // namespace vesk
