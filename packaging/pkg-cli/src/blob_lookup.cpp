/*
 * Fetches blobs that a command cannot go on without. A store failure is reported under "store:",
 * and an absent blob under the caller's own message. The signed root is the blob whose digest is
 * the package id's bytes.
 */
#include "blob_lookup.hpp"

#include "pkg_cli/error_wrappers.hpp"

namespace vesk {

Result<Bytes> require_blob(const BlobMap& blobs, const Digest& digest, std::string_view missing) {
  auto found = blobs.get_blob(digest);
  if (!found) return fail(wrap_store_error(found.error()));
  if (!*found) return fail(std::string(missing));
  return std::move(**found);
}

// Uses the package id's bytes as the digest to look up. A decode failure keeps only its message
// text.
Result<SignedRoot> require_signed_root(const BlobMap& blobs, const PackageId& id) {
  auto bytes = require_blob(blobs, Digest{id.bytes}, "signed-root blob missing");
  if (!bytes) return fail(bytes.error());
  auto root = decode_signed_root(*bytes);
  if (!root) return fail(root.error().message());
  return *root;
}

}  // namespace vesk
