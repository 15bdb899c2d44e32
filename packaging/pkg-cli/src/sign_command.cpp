#include "pkg_cli/sign_command.hpp"

#include <fmt/format.h>

#include "package_format/file/copied_entries.hpp"
#include "package_format/file/package_file.hpp"
#include "package_format/file/package_writer.hpp"
#include "package_format/model/blob_lookup.hpp"
#include "package_format/model/identity.hpp"
#include "package_format/ops/write_package.hpp"
#include "pkg_cli/error_wrappers.hpp"
#include "support/core/hex.hpp"

namespace vesk {
namespace {

Result<void> require_same_publisher(const SignedRoot& root, const SigningIdentity& identity) {
  if (root.publisher_key == identity.public_key()) return {};
  return fail(
      fmt::format("identity does not match the package's publisher identity (pkg={}, ours={})",
                  encode_hex(root.publisher_key), encode_hex(identity.public_key())));
}

Result<SignedRoot> resign(const SignedRoot& old_root, const SigningIdentity& identity) {
  SigningMessage message =
      signing_message(old_root.manifest_hash, old_root.payload_root_hash, old_root.publisher_key);
  auto signature = sign_with_identity(identity, message);
  if (!signature) return fail(wrap_sign_error(signature.error()));
  SignedRoot root = old_root;
  root.signature = *signature;
  return root;
}

// The small blobs of the old package but its signed root, wherever the file keeps them,
// then the new signed root; the payload stays in the old file.
Result<BlobMap> replace_root(const PackageFile& old, const SignedRoot& root) {
  const Digest old_root_digest{old.package_id().bytes};
  BlobMap blobs;
  for (const auto& [digest, bytes] : old.held()) {
    if (digest == old_root_digest) continue;
    if (auto put = blobs.put_blob(ByteView(bytes)); !put)
      return fail(wrap_store_error(put.error()));
  }
  for (const Digest& digest : {root.manifest_hash, root.payload_root_hash}) {
    auto found = old.get_blob(digest);
    if (!found) return fail(wrap_store_error(found.error()));
    if (*found && digest != old_root_digest) (void)blobs.put_blob(std::move(**found));
  }
  SignedRootEncoding encoding = encode_signed_root(root);
  if (auto put = blobs.put_blob(ByteView(encoding)); !put) {
    return fail(wrap_store_error(put.error()));
  }
  return blobs;
}

}  // namespace

Result<void> run_sign(const Command::Sign& args, Writer&, Writer& err) {
  auto identity = load_identity(args.identity);
  if (!identity) return fail(identity.error());
  // Every body is hashed, so that each is written again under the digest of its bytes.
  auto package = PackageFile::open(args.file, PackageFile::Payload::Hash);
  if (!package) return fail(package.error());
  const PackageId& old_id = package->package_id();
  auto old_root = require_signed_root(*package, old_id);
  if (!old_root) return fail(old_root.error());
  if (auto same = require_same_publisher(*old_root, *identity); !same) return same;

  auto root = resign(*old_root, *identity);
  if (!root) return fail(root.error());
  auto blobs = replace_root(*package, *root);
  if (!blobs) return fail(blobs.error());
  const PackageId new_id = compute_package_id(*root);
  // The payload is copied from the old file by range, its unchanged entries whole.
  auto entries = CopiedEntries::of(*package, Digest{old_id.bytes});
  if (!entries) return fail(entries.error());
  // The new file keeps the old one's permissions. Not the set-id bits: a file signed by
  // another user than its owner would carry them under a new owner.
  PackageWrite write{.id = new_id,
                     .held = &*blobs,
                     .bodies = &*entries,
                     .size_limit = package_size_limit,
                     .mode = package->permissions()};
  if (auto written = write_package_file(args.file, write); !written) return written;
  err.line(fmt::format("re-signed {} -> {}", format_package_id(old_id), format_package_id(new_id)));
  return {};
}

}  // namespace vesk
