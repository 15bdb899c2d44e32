#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "package_format/blob_map.hpp"
#include "package_format/blob_source.hpp"
#include "package_format/package_entries.hpp"
#include "support/unique_fd.hpp"

namespace vesk {

// A package file's blobs, read in one pass for verification. The bodies of
// "signed-root", "manifest.toml" and "collection.zrc" are held whole; a "blobs/" body is
// hashed as it streams past through one small buffer, and only its digest and its place
// in the file are kept, so a large payload never has to fit in memory. A blob kept by
// place is read again from the file when its bytes are asked for, and must still hash
// to its digest.
class StreamedBlobs final : public BlobSource, public ContentBodies {
 public:
  // `file` is the package file; the archive walk must read it directly (no buffering
  // in between), so the file position at each body is where that body starts.
  explicit StreamedBlobs(UniqueFd file);

  std::expected<void, tar::TarError> take(tar::Reader& archive, std::string_view name) override;
  std::expected<void, BlobStoreError> finish() override;

  std::expected<std::optional<Bytes>, BlobStoreError> get_blob(const Digest& digest) const override;
  // A blob kept by place was hashed while it was read; the rest are hashed now.
  std::vector<HashResult> hash_blobs(std::span<const Digest> digests) const override;

 private:
  struct Place {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
  };

  std::expected<void, tar::TarError> stream_body(tar::Reader& archive);
  std::expected<Bytes, BlobStoreError> read_again(const Digest& digest, const Place& place) const;

  UniqueFd file_;
  BlobMap held_;
  std::map<Digest, Place> places_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace vesk
