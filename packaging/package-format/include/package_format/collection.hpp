#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>

#include "package_format/blob_map.hpp"
#include "package_format/digest.hpp"
#include "support/core/bytes.hpp"

namespace vesk {

// A package's file list: payload path (UTF-8, '/'-separated) to content digest,
// iterated in byte-wise path order.
using PayloadCollection = std::map<std::string, Digest>;

struct CollectionError {
  enum class Kind { BadMagic, Truncated, BadPath, DuplicatePath, Trailing };
  Kind kind = Kind::BadMagic;

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const CollectionError&, const CollectionError&) = default;
};

Bytes encode_collection(const PayloadCollection& collection);
std::expected<PayloadCollection, CollectionError> decode_collection(ByteView bytes);

// Sum of the sizes of the blobs the collection names, once per path; absent blobs add 0.
std::uint64_t sum_payload_size(const PayloadCollection& collection, const BlobSource& blobs);

}  // namespace vesk
