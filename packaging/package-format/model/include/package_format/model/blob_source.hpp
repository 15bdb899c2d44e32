#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "package_format/model/digest.hpp"
#include "support/core/bytes.hpp"

namespace vesk {

// Why a blob store failed. Each kind is made by its own constructor, with the value it
// reports and nothing else.
class BlobStoreError {
 public:
  enum class Kind { Io, Missing };

  static BlobStoreError io(std::string message);  // the I/O error's own message
  static BlobStoreError missing(const Digest& digest);

  Kind kind() const { return kind_; }
  const std::string& io_message() const { return io_message_; }  // Io's message
  std::string message() const;
  std::string debug() const;

 private:
  explicit BlobStoreError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string io_message_;  // Io
  Digest digest_;           // Missing
};

// What verification reads of a package's blobs, wherever they are kept.
class BlobSource {
 public:
  virtual ~BlobSource() = default;

  // A copy of the blob stored under `digest`, or none when there is none.
  virtual std::expected<std::optional<Bytes>, BlobStoreError> get_blob(
      const Digest& digest) const = 0;

  // The blob stored under `digest` where the store keeps it in memory, to be read in
  // place instead of copied; none where it is absent or would have to be read.
  virtual const Bytes* held_blob(const Digest&) const { return nullptr; }

  // How the bytes stored under a digest compare with it.
  enum class BlobCheck : std::uint8_t { Matches, Missing, Differs, Failed };
  struct BlobChecks {
    std::vector<BlobCheck> checks;                   // one per digest asked about
    std::map<std::size_t, BlobStoreError> failures;  // the store's error for each `Failed`
  };
  // For each digest, whether bytes are stored under it and hash to it; every stored blob
  // named is hashed in full.
  virtual BlobChecks check_blobs(std::span<const Digest> digests) const = 0;

  using SizeResult = std::expected<std::optional<std::uint64_t>, BlobStoreError>;

  // The length of the blob stored under `digest`, or none; by default from a copy.
  virtual SizeResult blob_size(const Digest& digest) const;

  // Why a blob could not be written out: the store failed, or writing did (errno).
  struct CopyError {
    std::optional<BlobStoreError> store;
    int errnum = 0;
  };

  // Writes the blob stored under `digest` to `fd` from its current position; false when
  // there is none.
  virtual std::expected<bool, CopyError> copy_blob(const Digest& digest, int fd) const;
};

}  // namespace vesk
