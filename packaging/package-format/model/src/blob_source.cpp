/*
 * Computes a blob's size and copies a blob to a file descriptor, both built on get_blob, which
 * yields a lookup error, an absent blob or the blob's bytes. Each keeps those three outcomes apart
 * for its caller.
 */
#include "package_format/model/blob_source.hpp"

#include <cerrno>

#include "support/fs/std_streams.hpp"

namespace vesk {

BlobSource::SizeResult BlobSource::blob_size(const Digest& digest) const {
  auto blob = get_blob(digest);
  if (!blob) return std::unexpected(blob.error());
  if (!*blob) return std::optional<std::uint64_t>{};
  return std::optional<std::uint64_t>((*blob)->size());
}

std::expected<bool, BlobSource::CopyError> BlobSource::copy_blob(const Digest& digest,
                                                                 int fd) const {
  auto blob = get_blob(digest);
  if (!blob) return std::unexpected(CopyError{blob.error(), 0});
  if (!*blob) return false;
  if (auto written = write_all(fd, as_text(**blob)); !written) {
    return std::unexpected(CopyError{std::nullopt, written.error().errnum});
  }
  return true;
}

}  // namespace vesk
