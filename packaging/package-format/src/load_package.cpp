/*
 * Loads a .zpak package held wholly in memory. It walks the tar entries, parses zpak.toml as the
 * descriptor, keeps the bodies of content entries, hashes them together into a blob map keyed by
 * digest, and then follows the package id to the signed root and on to the manifest. Bodies of any
 * other name are read and dropped. The descriptor is checked only after the whole archive is read
 * and the blobs are stored, so tar and store errors are reported first.
 */
#include "package_format/load_package.hpp"

#include <optional>

#include <fmt/format.h>

#include "package_format/package_descriptor.hpp"
#include "package_format/parallel_hash.hpp"
#include "package_format/manifest_parse.hpp"
#include "package_format/signed_root.hpp"
#include "support/quote.hpp"
#include "support/tar_reader.hpp"
#include "support/utf8.hpp"

namespace vesk {
namespace {

bool is_content_entry(std::string_view name) {
  return name == "signed-root" || name == "manifest.toml" || name == "collection.zrc" ||
         name.starts_with("blobs/");
}

Result<PackageDescriptor> read_descriptor(const Bytes& body) {
  std::string_view text = as_text(body);
  if (auto bad = utf8_error(text)) return fail(Error("zpak.toml not UTF-8", {*bad}));
  auto descriptor = parse_package_descriptor(text);
  if (!descriptor) return fail(Error("decode zpak.toml", {descriptor.error().text()}));
  return *descriptor;
}

// Two separate failures: `get_blob` reporting a store error, and `find` returning null, which
// gives the caller's `missing` text.
Result<const Bytes*> find_blob(const BlobMap& blobs, const Digest& digest,
                               std::string_view missing) {
  auto found = blobs.get_blob(digest);
  if (!found) return fail(fmt::format("store: {}", found.error().message()));
  const Bytes* blob = blobs.find(digest);
  if (!blob) return fail(std::string(missing));
  return blob;
}

Result<Manifest> read_manifest(const BlobMap& blobs, const PackageId& id) {
  // The package id's bytes are the digest of the signed-root blob, and the signed root names the
  // manifest's digest.
  auto root_blob = find_blob(blobs, Digest{id.bytes}, "signed-root blob missing");
  if (!root_blob) return fail(root_blob.error());
  auto root = decode_signed_root(**root_blob);
  if (!root) return fail(Error("decode signed-root", {root.error().message()}));
  auto manifest_blob = find_blob(blobs, root->manifest_hash, "manifest blob missing");
  if (!manifest_blob) return fail(manifest_blob.error());
  std::string_view text = as_text(**manifest_blob);
  if (auto bad = utf8_error(text)) return fail(Error("manifest not UTF-8", {*bad}));
  auto manifest = parse_manifest(text);
  if (!manifest) return fail(Error("decode manifest", {manifest.error().message()}));
  return std::move(*manifest);
}

}  // namespace

Result<LoadedPackage> load_package(ByteView bytes) {
  tar::Reader archive = tar::Reader::over_bytes(bytes);
  std::optional<PackageDescriptor> descriptor;
  BlobMap blobs;
  std::vector<Bytes> bodies;  // hashed together once the archive is read
  while (true) {
    auto entry = archive.next();
    if (!entry) return fail(Error("read zpak tar entry", {entry.error().message()}));
    // An empty optional means the archive has ended.
    if (!*entry) break;
    std::string name = (*entry)->path_text();
    // Every body is read, including those that are then dropped.
    auto body = archive.read_body();
    if (!body) return fail(Error("read zpak tar entry body", {body.error().message()}));
    if (name == "zpak.toml") {
      auto read = read_descriptor(*body);
      if (!read) return fail(read.error());
      // A later zpak.toml replaces an earlier one, so the last one read is used.
      descriptor = std::move(*read);
    } else if (is_content_entry(name)) {
      bodies.push_back(std::move(*body));
    }
  }
  // All kept bodies are hashed in one call after the walk instead of one entry at a time.
  for (auto& blob : hash_all(std::move(bodies))) {
    auto put = blobs.put_blob(std::move(blob));
    if (!put) return fail(fmt::format("blob store: {}", put.error().message()));
  }
  if (!descriptor) return fail(".zpak is missing zpak.toml");
  // The format must equal `PACKAGE_FORMAT_VERSION` exactly; both older and newer formats are
  // refused.
  if (descriptor->format != PACKAGE_FORMAT_VERSION) {
    return fail(fmt::format("unsupported zpak format {}; expected {}", descriptor->format,
                            PACKAGE_FORMAT_VERSION));
  }
  auto id = parse_package_id(descriptor->package_id);
  if (!id) {
    return fail(fmt::format("bad package id {}: {}", quote_text(descriptor->package_id),
                            id.error().debug()));
  }
  auto manifest = read_manifest(blobs, *id);
  if (!manifest) return fail(manifest.error());
  return LoadedPackage{std::move(*manifest), *id, std::move(blobs)};
}

}  // namespace vesk
