#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "package_format/digest.hpp"
#include "support/bytes.hpp"

namespace vesk {

struct BlobStoreError {
  enum class Kind { Io, Missing };
  Kind kind = Kind::Io;
  std::string io_message;  // Io: the I/O error's own message
  Digest digest;           // Missing

  std::string message() const;
  std::string debug() const;
};

// What verification reads of a package's blobs, wherever they are kept.
class BlobSource {
 public:
  virtual ~BlobSource() = default;

  // A copy of the blob stored under `digest`, or none when there is none.
  virtual std::expected<std::optional<Bytes>, BlobStoreError> get_blob(
      const Digest& digest) const = 0;

  using HashResult = std::expected<std::optional<Digest>, BlobStoreError>;

  // For each digest, the BLAKE3 digest of the bytes stored under it, or none when
  // nothing is; every stored blob named is hashed in full.
  virtual std::vector<HashResult> hash_blobs(std::span<const Digest> digests) const = 0;
};

}  // namespace vesk
