#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "package_format/model/blob_source.hpp"
#include "package_format/model/digest.hpp"
#include "support/core/bytes.hpp"

namespace vesk {

// Bytes together with their digest. Made only by hashing, so the pair always agrees;
// it lets the hashing happen on another thread before the bytes enter a map.
class HashedBlob {
 public:
  static HashedBlob of(Bytes bytes) {
    Digest digest = hash_bytes(bytes);
    return HashedBlob(digest, std::move(bytes));
  }
  const Digest& digest() const { return digest_; }
  const Bytes& bytes() const { return bytes_; }
  Bytes take_bytes() && { return std::move(bytes_); }

 private:
  HashedBlob(const Digest& digest, Bytes bytes) : digest_(digest), bytes_(std::move(bytes)) {}
  Digest digest_;
  Bytes bytes_;
};

// A package's content-addressed blobs, each stored under the digest of its own bytes
// and iterated in byte-wise digest order. The map owns its blobs; lookups copy.
class BlobMap final : public BlobSource {
 public:
  using Entries = std::map<Digest, Bytes>;

  std::expected<Digest, BlobStoreError> put_blob(ByteView bytes);
  // Takes the bytes over instead of copying them.
  std::expected<Digest, BlobStoreError> put_blob(Bytes&& bytes);
  std::expected<Digest, BlobStoreError> put_blob(HashedBlob&& blob);
  std::expected<std::optional<Bytes>, BlobStoreError> get_blob(const Digest& digest) const override;
  const Bytes* held_blob(const Digest& digest) const override { return find(digest); }
  // Hashes the stored blobs several at a time.
  BlobChecks check_blobs(std::span<const Digest> digests) const override;
  SizeResult blob_size(const Digest& digest) const override;
  std::expected<bool, CopyError> copy_blob(const Digest& digest, int fd) const override;

  // A view of the stored blob without copying, for readers inside one command.
  const Bytes* find(const Digest& digest) const;

  std::size_t size() const { return entries_.size(); }
  Entries::const_iterator begin() const { return entries_.begin(); }
  Entries::const_iterator end() const { return entries_.end(); }

 private:
  Entries entries_;
};

}  // namespace vesk
