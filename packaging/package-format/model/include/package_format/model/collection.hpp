#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "package_format/model/blob_map.hpp"
#include "package_format/model/digest.hpp"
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

// A collection encoding decoded in place: its entries in byte-wise path order, each path
// and digest read from the encoding, which must outlive the view. Checked and refused
// exactly as `decode_collection` does; an encoding that lists its paths in order, as the
// writer does, costs one pass and an index of their places.
class CollectionView {
 public:
  struct Entry {
    std::string_view path;
    Digest digest;
  };

  std::size_t size() const { return places_.size(); }
  Entry operator[](std::size_t i) const;

 private:
  friend std::expected<CollectionView, CollectionError> view_collection(ByteView bytes);

  ByteView bytes_;
  std::vector<std::size_t> places_;  // where each entry's path begins, in path order
  std::vector<std::uint32_t> lengths_;
};

std::expected<CollectionView, CollectionError> view_collection(ByteView bytes);

// Sum of the sizes of the blobs the collection names, once per path; absent blobs add 0.
std::uint64_t sum_payload_size(const PayloadCollection& collection, const BlobSource& blobs);

}  // namespace vesk
