/*
 * Wraps blob-store lookups as Result values: a store error becomes "store: " with its message, an
 * absent blob becomes the caller's text, and the signed root is read under the package id's bytes
 * and decoded.
 */
#include "package_format/model/blob_lookup.hpp"

#include <fmt/format.h>

namespace vesk {

Result<const Bytes*> require_blob(const BlobMap& blobs, const Digest& digest,
                                  std::string_view missing) {
  // Only a store error from this copy is used; the returned pointer comes from find.
  auto found = blobs.get_blob(digest);
  if (!found) return fail(fmt::format("store: {}", found.error().message()));
  const Bytes* blob = blobs.find(digest);
  if (!blob) return fail(std::string(missing));
  return blob;
}

Result<Bytes> require_blob_copy(const BlobSource& blobs, const Digest& digest,
                                std::string_view missing) {
  auto found = blobs.get_blob(digest);
  if (!found) return fail(fmt::format("store: {}", found.error().message()));
  if (!*found) return fail(std::string(missing));
  return std::move(**found);
}

Result<SignedRoot> require_signed_root(const BlobSource& blobs, const PackageId& id) {
  // The id's bytes serve as the digest.
  auto found = blobs.get_blob(Digest{id.bytes});
  if (!found) return fail(fmt::format("store: {}", found.error().message()));
  if (!*found) return fail("signed-root blob missing");
  auto root = decode_signed_root(**found);
  if (!root) return fail(root.error().message());
  return *root;
}

}  // namespace vesk
