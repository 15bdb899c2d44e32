/*
 * Loads a package held whole in memory. The archive bytes are read into a descriptor and a blob
 * map. The descriptor yields the package id, whose bytes name the signed-root blob. That root's
 * manifest hash leads to the manifest text. Any failing step ends the load with its error, so a
 * LoadedPackage is made only once the manifest parses.
 */
#include "package_format/ops/load_package.hpp"

#include <optional>

#include "package_format/file/package_entries.hpp"
#include "package_format/manifest/parse.hpp"
#include "package_format/model/blob_lookup.hpp"
#include "package_format/model/signed_root.hpp"
#include "support/core/utf8.hpp"

namespace vesk {
// Each blob is required, so a missing one fails with the given text. The manifest must be valid
// UTF-8 before parsing, and parse errors keep the parser's message under "decode manifest".
Result<Manifest> read_loaded_manifest(const BlobSource& blobs, const PackageId& id) {
  auto root_blob = require_blob_copy(blobs, Digest{id.bytes}, "signed-root blob missing");
  if (!root_blob) return fail(root_blob.error());
  auto root = decode_signed_root(*root_blob);
  if (!root) return fail(Error("decode signed-root", {root.error().message()}));
  auto manifest_blob = require_blob_copy(blobs, root->manifest_hash, "manifest blob missing");
  if (!manifest_blob) return fail(manifest_blob.error());
  std::string_view text = as_text(*manifest_blob);
  if (auto bad = utf8_error(text)) return fail(Error("manifest not UTF-8", {*bad}));
  auto manifest = parse_manifest(text);
  if (!manifest) return fail(Error("decode manifest", {manifest.error().message()}));
  return std::move(*manifest);
}

Result<LoadedPackage> load_package(ByteView bytes) {
  tar::Reader archive = tar::Reader::over_bytes(bytes);
  auto entries = read_package_entries(archive, kLoadedReadMessages);
  if (!entries) return fail(entries.error());
  auto& descriptor = entries->descriptor;
  // A reference into `entries`: the manifest is read from this map first, and only then is the map
  // moved into the result.
  BlobMap& blobs = entries->blobs;
  auto id = loaded_package_id_of(descriptor);
  if (!id) return fail(id.error());
  auto manifest = read_loaded_manifest(blobs, *id);
  if (!manifest) return fail(manifest.error());
  return LoadedPackage{std::move(*manifest), *id, std::move(blobs)};
}

}  // namespace vesk
