/*
 * Implements BlobMap's in-memory store and BlobStoreError's texts. Each put hashes its bytes and
 * keeps them under that digest once, so putting equal bytes again returns the same digest and
 * leaves the first entry. Reads go through find; a missing digest yields an empty result, false or
 * Missing, never a BlobStoreError.
 */
#include "package_format/model/blob_map.hpp"

#include <fmt/format.h>

#include "support/fs/std_streams.hpp"
#include "support/threads/worker_pool.hpp"

#include <cerrno>

namespace vesk {

BlobStoreError BlobStoreError::io(std::string message) {
  BlobStoreError e(Kind::Io);
  e.io_message_ = std::move(message);
  return e;
}

BlobStoreError BlobStoreError::missing(const Digest& digest) {
  BlobStoreError e(Kind::Missing);
  e.digest_ = digest;
  return e;
}

std::string BlobStoreError::message() const {
  switch (kind_) {
    case Kind::Io:
      return fmt::format("I/O error: {}", io_message_);
    case Kind::Missing:
      return fmt::format("blob {} not found", digest_text(digest_));
  }
  return {};
}

std::string BlobStoreError::debug() const {
  switch (kind_) {
    case Kind::Io:
      return fmt::format("Io({})", io_message_);
    case Kind::Missing:
      return fmt::format("Missing({})", digest_short(digest_));
  }
  return {};
}

std::expected<Digest, BlobStoreError> BlobMap::put_blob(ByteView bytes) {
  Digest digest = hash_bytes(bytes);
  // The contains check skips building the copy when the digest is already stored.
  if (!entries_.contains(digest)) entries_.emplace(digest, Bytes(bytes.begin(), bytes.end()));
  return digest;
}

std::expected<std::optional<Bytes>, BlobStoreError> BlobMap::get_blob(const Digest& digest) const {
  auto it = entries_.find(digest);
  if (it == entries_.end()) return std::optional<Bytes>{};
  return std::optional<Bytes>{it->second};
}

std::expected<Digest, BlobStoreError> BlobMap::put_blob(Bytes&& bytes) {
  return put_blob(HashedBlob::of(std::move(bytes)));
}

std::expected<Digest, BlobStoreError> BlobMap::put_blob(HashedBlob&& blob) {
  Digest digest = blob.digest();
  // take_bytes moves the buffer out of the blob only when it is stored; otherwise the bytes go
  // away with the blob.
  if (!entries_.contains(digest)) entries_.emplace(digest, std::move(blob).take_bytes());
  return digest;
}

BlobSource::BlobChecks BlobMap::check_blobs(std::span<const Digest> digests) const {
  // Every slot starts as Missing, so a digest with no stored bytes needs no write; no Failed is
  // ever set here, so failures stays empty.
  BlobChecks checked{std::vector<BlobCheck>(digests.size(), BlobCheck::Missing), {}};
  // Each task writes only its own slot i, so the parallel writes need no lock.
  parallel_for(digests.size(), [&](std::size_t i) {
    if (const Bytes* blob = find(digests[i])) {
      checked.checks[i] = hash_bytes(*blob) == digests[i] ? BlobCheck::Matches : BlobCheck::Differs;
    }
  });
  return checked;
}

BlobSource::SizeResult BlobMap::blob_size(const Digest& digest) const {
  const Bytes* blob = find(digest);
  if (!blob) return std::optional<std::uint64_t>{};
  return std::optional<std::uint64_t>(blob->size());
}

std::expected<bool, BlobSource::CopyError> BlobMap::copy_blob(const Digest& digest, int fd) const {
  const Bytes* blob = find(digest);
  if (!blob) return false;
  // A write error carries no store error, only the errno.
  if (auto written = write_all(fd, as_text(*blob)); !written) {
    return std::unexpected(CopyError{std::nullopt, written.error().errnum});
  }
  return true;
}

const Bytes* BlobMap::find(const Digest& digest) const {
  auto it = entries_.find(digest);
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace vesk
