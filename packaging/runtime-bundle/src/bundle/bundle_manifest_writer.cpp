/*
 * Turns a BundleManifest back into TOML text through the shared TOML writer.
 * encode_bundle_manifest first uses fits to check that every unsigned integer can be stored. It
 * then builds one table per file and a root table holding the scalar fields, the file tables and
 * any signing fields present. It returns the writer's text, or the writer's error reported as a
 * ManifestParse error.
 */
#include "runtime_bundle/bundle/bundle_manifest_writer.hpp"

#include <limits>

#include "support/toml/writer.hpp"

namespace vesk {
namespace {

// TOML integers are signed 64-bit.
constexpr std::uint64_t kMaxTomlInteger = std::numeric_limits<std::int64_t>::max();

// produced_at and each file size are cast to std::int64_t when written, and a value above the
// signed maximum, such as 2^63, would turn negative, so the whole manifest is refused first.
bool fits(const BundleManifest& manifest) {
  if (manifest.produced_at > kMaxTomlInteger) return false;
  for (const auto& file : manifest.files) {
    if (file.size > kMaxTomlInteger) return false;
  }
  return true;
}

toml::WriteTable file_table(const BundleFile& file) {
  toml::WriteTable table;
  table.add_string("path", file.path)
      .add_string("hash", file.hash)
      .add_integer("size", static_cast<std::int64_t>(file.size));
  return table;
}

std::unexpected<BundleError> manifest_error(std::string message) {
  return std::unexpected(BundleError::with(BundleError::Kind::ManifestParse, std::move(message)));
}

}  // namespace

std::expected<std::string, BundleError> encode_bundle_manifest(const BundleManifest& manifest) {
  if (!fits(manifest)) return manifest_error("out-of-range value for u64 type");
  std::vector<toml::WriteTable> files;
  for (const auto& file : manifest.files) files.push_back(file_table(file));
  // The writer puts the file tables after every top-level line; an empty list stays
  // inline where it was added.
  toml::WriteTable root;
  root.add_string("version", manifest.version)
      .add_string("arch", manifest.arch)
      .add_string("root_hash", manifest.root_hash)
      .add_tables("files", std::move(files))
      .add_integer("produced_at", static_cast<std::int64_t>(manifest.produced_at));
  // Absent signing fields are left out rather than written empty.
  if (manifest.publisher_hex) root.add_string("publisher_hex", *manifest.publisher_hex);
  if (manifest.signature_hex) root.add_string("signature_hex", *manifest.signature_hex);
  auto text = toml::write_document(root);
  // A writer failure keeps its message but is reported with the ManifestParse kind.
  if (!text) return manifest_error(text.error().message);
  return std::move(*text);
}

}  // namespace vesk
