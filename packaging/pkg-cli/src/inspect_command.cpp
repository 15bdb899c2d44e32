/*
 * Prints a package's contents in order: package id, archive size, signed-root fields, the stored
 * manifest, then the payload listing with sizes. Lines go to out as they are made, so a failure
 * partway leaves the earlier lines printed. The archive size comes from a separate stat made
 * before the file is opened.
 */
#include "pkg_cli/inspect_command.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "package_format/file/package_file.hpp"
#include "package_format/model/blob_lookup.hpp"
#include "package_format/model/collection.hpp"
#include "support/core/hex.hpp"
#include "support/core/quote.hpp"
#include "support/core/utf8.hpp"
#include "support/fs/file_io.hpp"

namespace vesk {
namespace {

// stat follows symlinks, so the size is that of the file they lead to. A failure carries errno
// under "stat {path}".
Result<std::uint64_t> archive_size(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return fail(os_error(errno).context(fmt::format("stat {}", display_path(path))));
  }
  return static_cast<std::uint64_t>(st.st_size);
}

// "signed" shows only whether a signature is present, not whether it is valid.
void print_root(const SignedRoot& root, Writer& out) {
  out.line(fmt::format("manifest-hash: blake3:{}", digest_text(root.manifest_hash)));
  out.line(fmt::format("payload-root-hash: blake3:{}", digest_text(root.payload_root_hash)));
  out.line(fmt::format("publisher-identity: ed25519:{}", encode_hex(root.publisher_key)));
  out.line(fmt::format("signed: {}", root.signature ? "yes" : "NO"));
}

// Refuses a manifest that is not UTF-8 before printing anything of it. The UTF-8 error text
// becomes the cause of "manifest is not UTF-8".
Result<void> print_manifest(const BlobSource& blobs, const SignedRoot& root, Writer& out) {
  auto bytes = require_blob_copy(blobs, root.manifest_hash, "manifest blob missing");
  if (!bytes) return fail(bytes.error());
  std::string_view text = as_text(*bytes);
  if (auto bad = utf8_error(text)) return fail(Error("manifest is not UTF-8", {*bad}));
  out.line("");
  out.line("--- manifest.toml ---");
  // The manifest comes with the package: its lines and tabs stand, no other control
  // character reaches the terminal.
  out.line(escape_control_chars(text, "\n\t"));
  return {};
}

// A blob's length as the listing shows it: 0 when it is absent or cannot be read.
std::uint64_t blob_length(const BlobSource& blobs, const Digest& digest) {
  // Both a read error and an absent blob become 0, so the listing never fails on one entry.
  auto found = blobs.blob_size(digest);
  return found && *found ? **found : 0;
}

Result<void> print_payload(const PackageFile& blobs, const SignedRoot& root,
                           std::uint64_t archive_bytes, Writer& out) {
  auto bytes = require_blob_copy(blobs, root.payload_root_hash, "collection blob missing");
  if (!bytes) return fail(bytes.error());
  auto collection = decode_collection(*bytes);
  if (!collection) return fail(collection.error().message());

  const std::uint64_t payload_bytes = sum_payload_size(*collection, blobs);
  // The subtraction is clamped. For an archive of 10000 bytes and a payload total of 8000 it shows
  // 2000. If the payload total exceeded the archive, it would show 0 instead of wrapping around.
  const std::uint64_t overhead = archive_bytes > payload_bytes ? archive_bytes - payload_bytes : 0;
  out.line(fmt::format("payload-size: {} bytes", payload_bytes));
  out.line(fmt::format("package-overhead: {} bytes", overhead));
  out.line(fmt::format("--- payload ({} files) ---", collection->size()));
  // Paths come from the package, so their control characters are escaped before they reach the
  // terminal.
  for (const auto& [path, digest] : *collection) {
    out.line(fmt::format("  {}  (blake3:{}, {} bytes)", escape_control_chars(path),
                         digest_text(digest), blob_length(blobs, digest)));
  }
  return {};
}

}  // namespace

// err is unused. The size is taken by stat first, and the later lines describe the file as open()
// then reads it.
Result<void> run_inspect(const Command::Inspect& args, Writer& out, Writer&) {
  auto size = archive_size(args.file);
  if (!size) return fail(size.error());
  // Every body is hashed, so that the sizes shown are those of the bytes the digests name.
  auto package = PackageFile::open(args.file, PackageFile::Payload::Hash);
  if (!package) return fail(package.error());
  // Stops with check_unchanged's own error before any line is printed.
  if (auto same = package->check_unchanged(); !same) return same;
  out.line(fmt::format("package-id: {}", format_package_id(package->package_id())));
  out.line(fmt::format("archive-size: {} bytes", *size));

  auto root = require_signed_root(*package, package->package_id());
  if (!root) return fail(root.error());
  print_root(*root, out);
  if (auto printed = print_manifest(*package, *root, out); !printed) return printed;
  return print_payload(*package, *root, *size, out);
}

}  // namespace vesk
