#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "support/core/bytes.hpp"
#include "support/crypto/blake3_hasher.hpp"

namespace vesk {

// Unkeyed BLAKE3 of an input of known size, hashed in blocks that may arrive in any order
// and from several threads at once. The input is cut into blocks of one power-of-two size
// (1 KiB or more) at offsets that are multiples of it, so each block is a subtree of the
// BLAKE3 tree whose chaining value does not depend on the rest; `finish` joins them.
class Blake3Tree {
 public:
  // Rounds `block_size` down to a power of two no smaller than one chunk (1 KiB).
  Blake3Tree(std::uint64_t total_size, std::uint64_t block_size);

  std::uint64_t block_size() const { return block_size_; }
  std::uint64_t block_count() const { return static_cast<std::uint64_t>(added_.size()); }
  // The size of block `index`: the block size, or less for the last one.
  std::uint64_t size_of_block(std::uint64_t index) const;

  // Hashes block `index`. Safe to call from several threads at once for distinct blocks;
  // false when the index is out of range or `bytes` is not the block's size.
  bool add(std::uint64_t index, ByteView bytes);

  // The digest, once every block was added; nothing while one is missing.
  std::optional<Blake3Hash> finish() const;

 private:
  std::uint64_t total_size_;
  std::uint64_t block_size_;
  std::vector<Blake3Hash> values_;   // each block's chaining value (or the digest, if alone)
  std::vector<std::uint8_t> added_;  // bytes, not bits: threads write distinct elements
};

}  // namespace vesk
