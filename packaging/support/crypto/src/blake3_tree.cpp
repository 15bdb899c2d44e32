#include "support/crypto/blake3_tree.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "chaining_value.hpp"

namespace vesk {
namespace {

using blake3::kBlock;
using blake3::kChunk;
using blake3::kValue;

// Chaining values laid end to end, as the many-input compression reads and writes them.
using Values = std::vector<std::uint8_t>;

// The chaining values of every chunk of `bytes`, the first being chunk `counter`.
Values chunk_values(ByteView bytes, std::uint64_t counter) {
  const std::size_t full = bytes.size() / kChunk;
  const std::size_t rest = bytes.size() % kChunk;
  std::vector<const std::uint8_t*> inputs(full);
  for (std::size_t i = 0; i < full; ++i) inputs[i] = bytes.data() + i * kChunk;
  Values values((full + (rest != 0 ? 1 : 0)) * kValue);
  blake3_hash_many(inputs.data(), full, kChunk / kBlock, IV, counter, true, 0, CHUNK_START,
                   CHUNK_END, values.data());
  if (rest != 0)
    blake3::short_chunk_value(bytes.subspan(full * kChunk), counter + full,
                              values.data() + full * kValue);
  return values;
}

// Joins neighbours in pairs, a level at a time, until `keep` values remain; an odd last
// value rises to the next level as it is. Level by level, this builds the tree whose left
// subtree always holds the largest power of two of leaves that leaves some to the right.
void join_levels(Values& values, std::size_t keep) {
  Values next;
  std::vector<const std::uint8_t*> pairs;
  for (std::size_t count = values.size() / kValue; count > keep; count = values.size() / kValue) {
    const std::size_t joined = count / 2;
    pairs.resize(joined);
    for (std::size_t i = 0; i < joined; ++i) pairs[i] = values.data() + i * 2 * kValue;
    next.resize((joined + count % 2) * kValue);
    blake3_hash_many(pairs.data(), joined, 1, IV, 0, false, PARENT, 0, 0, next.data());
    if (count % 2 != 0)
      std::memcpy(next.data() + joined * kValue, values.data() + (count - 1) * kValue, kValue);
    values.swap(next);
  }
}

Blake3Hash root_of_pair(const std::uint8_t* pair) {
  std::uint32_t cv[8];
  std::memcpy(cv, IV, sizeof cv);
  blake3_compress_in_place(cv, pair, kBlock, 0, PARENT | ROOT);
  Blake3Hash out{};
  blake3::store_words(cv, out.data());
  return out;
}

}  // namespace

Blake3Tree::Blake3Tree(std::uint64_t total_size, std::uint64_t block_size)
    : total_size_(total_size),
      block_size_(std::bit_floor(std::max<std::uint64_t>(block_size, kChunk))),
      values_(total_size / block_size_ + (total_size % block_size_ != 0 ? 1 : 0)),
      added_(values_.size()) {}

std::uint64_t Blake3Tree::size_of_block(std::uint64_t index) const {
  if (index >= block_count()) return 0;
  return std::min(block_size_, total_size_ - index * block_size_);
}

bool Blake3Tree::add(std::uint64_t index, ByteView bytes) {
  if (index >= block_count() || bytes.size() != size_of_block(index)) return false;
  if (block_count() == 1) {
    // The block is the whole input: its top node is the root.
    values_[0] = blake3_of(bytes);
  } else {
    Values values = chunk_values(bytes, index * (block_size_ / kChunk));
    join_levels(values, 1);
    std::memcpy(values_[index].data(), values.data(), kValue);
  }
  added_[index] = 1;
  return true;
}

std::optional<Blake3Hash> Blake3Tree::finish() const {
  if (block_count() == 0) return blake3_of({});
  if (std::find(added_.begin(), added_.end(), 0) != added_.end()) return std::nullopt;
  if (block_count() == 1) return values_[0];
  Values values(values_.size() * kValue);
  for (std::size_t i = 0; i < values_.size(); ++i)
    std::memcpy(values.data() + i * kValue, values_[i].data(), kValue);
  join_levels(values, 2);
  return root_of_pair(values.data());
}

}  // namespace vesk
