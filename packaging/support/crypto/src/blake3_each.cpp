#include "support/crypto/blake3_each.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "chaining_value.hpp"

namespace vesk {
namespace {

using blake3::kBlock;
using blake3::kChunk;
using blake3::kValue;

// An input of more than one chunk: its chaining values, level by level, at `values`.
struct Tree {
  std::size_t input;
  std::size_t values;  // offset of its values in the shared store
  std::size_t count;   // values at the current level
};

std::size_t chunks_of(std::size_t size) {
  return (size + kChunk - 1) / kChunk;
}

}  // namespace

void blake3_each(std::span<const ByteView> inputs, std::span<Blake3Hash> out) {
  // Inputs of one chunk are their own root: the library hashes them as it would.
  std::vector<Tree> trees;
  std::size_t total = 0;
  std::size_t most = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i].size() <= kChunk) {
      out[i] = blake3_of(inputs[i]);
      continue;
    }
    const std::size_t chunks = chunks_of(inputs[i].size());
    trees.push_back({i, total, chunks});
    total += chunks;
    most = std::max(most, chunks);
  }
  if (trees.empty()) return;

  // Leaves: every full chunk at place `c` of its input, for all inputs at once; a short
  // last chunk on its own.
  std::vector<std::uint8_t> values(total * kValue);
  std::vector<const std::uint8_t*> sources;
  std::vector<std::uint8_t> hashed;
  for (std::size_t c = 0; c < most; ++c) {
    sources.clear();
    std::vector<std::uint8_t*> targets;
    for (const Tree& tree : trees) {
      const ByteView input = inputs[tree.input];
      if (c >= tree.count) continue;
      std::uint8_t* target = values.data() + (tree.values + c) * kValue;
      const ByteView chunk = input.subspan(c * kChunk, std::min(kChunk, input.size() - c * kChunk));
      if (chunk.size() < kChunk) {
        blake3::short_chunk_value(chunk, c, target);
        continue;
      }
      sources.push_back(chunk.data());
      targets.push_back(target);
    }
    if (sources.empty()) continue;
    hashed.resize(sources.size() * kValue);
    blake3_hash_many(sources.data(), sources.size(), kChunk / kBlock, IV, c, false, 0, CHUNK_START,
                     CHUNK_END, hashed.data());
    for (std::size_t k = 0; k < targets.size(); ++k)
      std::memcpy(targets[k], hashed.data() + k * kValue, kValue);
  }

  // Parents, a level at a time for every tree at once: neighbours join in pairs, an odd
  // last value rises as it is, and a tree down to two values joins them as its root.
  std::vector<std::uint8_t*> targets;
  std::vector<const std::uint8_t*> roots;
  std::vector<std::size_t> rooted;
  while (!trees.empty()) {
    sources.clear();
    targets.clear();
    roots.clear();
    rooted.clear();
    for (Tree& tree : trees) {
      std::uint8_t* level = values.data() + tree.values * kValue;
      if (tree.count == 2) {
        roots.push_back(level);
        rooted.push_back(tree.input);
        tree.count = 0;
        continue;
      }
      // Each parent replaces the first of its pair, which was read into the batch below
      // before anything is written: the values move up into the front of the store.
      for (std::size_t p = 0; p + 1 < tree.count; p += 2) {
        sources.push_back(level + p * kValue);
        targets.push_back(level + (p / 2) * kValue);
      }
    }
    hashed.resize(sources.size() * kValue);
    if (!sources.empty())
      blake3_hash_many(sources.data(), sources.size(), 1, IV, 0, false, PARENT, 0, 0,
                       hashed.data());
    for (Tree& tree : trees) {
      if (tree.count < 3) continue;
      std::uint8_t* level = values.data() + tree.values * kValue;
      if (tree.count % 2 != 0)
        std::memmove(level + (tree.count / 2) * kValue, level + (tree.count - 1) * kValue, kValue);
    }
    for (std::size_t k = 0; k < targets.size(); ++k)
      std::memcpy(targets[k], hashed.data() + k * kValue, kValue);
    for (Tree& tree : trees) {
      if (tree.count >= 3) tree.count = tree.count / 2 + tree.count % 2;
    }
    hashed.resize(roots.size() * kValue);
    if (!roots.empty())
      blake3_hash_many(roots.data(), roots.size(), 1, IV, 0, false, PARENT | ROOT, 0, 0,
                       hashed.data());
    for (std::size_t k = 0; k < rooted.size(); ++k)
      std::memcpy(out[rooted[k]].data(), hashed.data() + k * kValue, kValue);
    std::erase_if(trees, [](const Tree& tree) { return tree.count == 0; });
  }
}

}  // namespace vesk
