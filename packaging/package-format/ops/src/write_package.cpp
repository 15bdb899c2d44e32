/*
 * Writes a package file from its blobs, either all held in memory or with payload bodies read from
 * the payload directory as they are written. Both paths hand write_package_file the same
 * size-limit callback, which reads the package's manifest to choose the limit.
 */
#include "package_format/ops/write_package.hpp"

#include "package_format/file/package_writer.hpp"
#include "package_format/manifest/parse.hpp"
#include "package_format/ops/payload_entries.hpp"
#include "package_format/ops/unpack.hpp"
#include "support/core/utf8.hpp"

namespace vesk {

// Fails on a manifest that is not UTF-8 or does not parse. For a valid manifest, only the App kind
// gets APP_SIZE_LIMIT; every other kind gets no limit.
Result<std::optional<std::uint64_t>> package_size_limit(ByteView manifest) {
  std::string_view text = as_text(manifest);
  if (auto bad = utf8_error(text)) return fail(Error("manifest is not UTF-8", {*bad}));
  auto parsed = parse_manifest(text);
  if (!parsed) return fail(Error("decode package manifest", {parsed.error().message()}));
  if (parsed->package.kind != PackageKind::App) return std::nullopt;
  return APP_SIZE_LIMIT;
}

Result<void> write_package(const std::filesystem::path& output, const PackageId& id,
                           const BlobMap& blobs) {
  return write_package_file(output, {.id = id, .held = &blobs, .size_limit = package_size_limit});
}

Result<void> write_streamed_package(const std::filesystem::path& output,
                                    const PackedPackage& package) {
  // Payload bodies are served from package.payload_dir for the digests in package.payload, while
  // the held blobs supply the rest.
  PayloadEntries payload(package.payload_dir, package.payload);
  return write_package_file(output, {.id = package.package_id,
                                     .held = &package.blobs,
                                     .bodies = &payload,
                                     .size_limit = package_size_limit});
}

}  // namespace vesk
