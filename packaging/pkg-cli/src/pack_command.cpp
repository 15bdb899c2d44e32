/*
 * Builds a signed package in these steps: read the manifest file, check UTF-8, parse the TOML,
 * choose the key, stamp the manifest with that key, pack the payload, write the result. Each step
 * stops the run on failure. Success prints the package id and blob count on err, and out is
 * unused.
 */
#include "pkg_cli/pack_command.hpp"

#include <fmt/format.h>

#include "package_format/manifest/parse.hpp"
#include "package_format/model/identity.hpp"
#include "package_format/ops/pack.hpp"
#include "package_format/ops/write_package.hpp"
#include "pkg_cli/error_wrappers.hpp"
#include "support/core/utf8.hpp"
#include "support/fs/file_io.hpp"

namespace vesk {
namespace {

Result<std::string> read_manifest_text(const std::filesystem::path& path) {
  const std::string context = fmt::format("read manifest {}", display_path(path));
  auto text = read_file(path);
  if (!text) return fail(text.error().to_error().context(context));
  // Invalid UTF-8 fails before parsing, with the path as context and the UTF-8 text as its cause.
  if (!is_valid_utf8(*text)) return fail(Error(context, {"stream did not contain valid UTF-8"}));
  return std::move(*text);
}

Result<Manifest> decode_manifest(const std::string& text) {
  auto manifest = parse_manifest(text);
  if (!manifest) {
    const ManifestTomlError& error = manifest.error();
    // The reader's own positioned text, without the re-encoding layer's prefix.
    std::string cause =
        error.kind == ManifestTomlError::Kind::Toml ? error.toml.text() : error.message();
    return fail(Error("decode manifest TOML", {std::move(cause)}));
  }
  return std::move(*manifest);
}

// With no identity path, a fresh key is made and exists only for this run.
Result<SigningIdentity> signing_key(const std::optional<std::filesystem::path>& identity) {
  if (identity) return load_identity(*identity);
  return generate_signing_identity();
}

}  // namespace

Result<void> run_pack(const Command::Pack& args, Writer&, Writer& err) {
  auto text = read_manifest_text(args.manifest);
  if (!text) return fail(text.error());
  auto manifest = decode_manifest(*text);
  if (!manifest) return fail(manifest.error());
  auto key = signing_key(args.identity);
  if (!key) return fail(key.error());
  // The package always names the key that signs it, whatever the file said.
  manifest->publisher.identity = public_key_text(key->public_key());

  auto packed = pack_package_streamed(*manifest, args.payload, *key);
  if (!packed) return fail(wrap_pack_error(packed.error()));
  // Errors from writing are returned as they are, without a wrapper.
  if (auto written = write_streamed_package(args.output, *packed); !written) return written;
  err.line(fmt::format("packed {} ({} blobs)", format_package_id(packed->package_id),
                       packed->blob_count()));
  return {};
}

}  // namespace vesk
