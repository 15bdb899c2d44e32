#include "support/crypto/blake3_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "patterned_bytes.hpp"

namespace vesk {
namespace {

ByteView block_of(const Blake3Tree& tree, const Bytes& data, std::uint64_t index) {
  return ByteView(data).subspan(index * tree.block_size(), tree.size_of_block(index));
}

// Adds every block of `data` in a shuffled order, spread over several threads.
void add_shuffled(Blake3Tree& tree, const Bytes& data, unsigned seed) {
  std::vector<std::uint64_t> order(tree.block_count());
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  constexpr std::size_t kThreads = 4;
  std::vector<std::jthread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = t; i < order.size(); i += kThreads)
        EXPECT_TRUE(tree.add(order[i], block_of(tree, data, order[i])));
    });
  }
}

TEST(Blake3Tree, BlocksInAnyOrderFromSeveralThreadsHashAsTheWhole) {
  // Block counts that are and are not powers of two, last blocks full and short (down to
  // part of one chunk), and a single block, whose top node is the root.
  struct Case {
    std::uint64_t block;
    std::size_t size;
  };
  const Case cases[] = {
      {1024, 1},
      {1024, 1024},
      {1024, 1025},
      {1024, 3 * 1024 + 17},
      {4096, 4096},
      {4096, 4095},
      {4096, 4097},
      {4096, 8 * 4096},
      {4096, 37 * 4096 + 100},
      {65536, 7 * 65536 + 32768},
      {65536, 5 * 65536 + 64},
      {65536, 2 * 65536 + 1023},
  };
  for (const auto& [block, size] : cases) {
    const Bytes data = patterned_bytes(size);
    for (unsigned seed : {1u, 2u}) {
      Blake3Tree tree(size, block);
      add_shuffled(tree, data, seed);
      EXPECT_EQ(tree.finish(), blake3_of(data)) << size << " in blocks of " << block;
    }
  }
}

TEST(Blake3Tree, EmptyInputNeedsNoBlock) {
  Blake3Tree tree(0, 4096);
  EXPECT_EQ(tree.block_count(), 0u);
  EXPECT_EQ(tree.finish(), blake3_of({}));
}

TEST(Blake3Tree, BlockSizeIsAPowerOfTwoOfAtLeastOneChunk) {
  EXPECT_EQ(Blake3Tree(10000, 1).block_size(), 1024u);
  EXPECT_EQ(Blake3Tree(10000, 3000).block_size(), 2048u);
  const Bytes data = patterned_bytes(10000);
  Blake3Tree tree(data.size(), 3000);
  add_shuffled(tree, data, 3);
  EXPECT_EQ(tree.finish(), blake3_of(data));
}

TEST(Blake3Tree, RefusesWrongBlocksAndGivesNoDigestWhileOneIsMissing) {
  const Bytes data = patterned_bytes(3 * 1024 + 5);
  Blake3Tree tree(data.size(), 1024);
  EXPECT_FALSE(tree.add(4, ByteView(data).first(1024)));           // past the end
  EXPECT_FALSE(tree.add(0, ByteView(data).first(1000)));           // short of a block
  EXPECT_FALSE(tree.add(3, ByteView(data).subspan(3 * 1024, 4)));  // the last block is 5
  for (std::uint64_t i : {3u, 0u, 2u}) ASSERT_TRUE(tree.add(i, block_of(tree, data, i)));
  EXPECT_EQ(tree.finish(), std::nullopt);
  ASSERT_TRUE(tree.add(1, block_of(tree, data, 1)));
  EXPECT_EQ(tree.finish(), blake3_of(data));
}

}  // namespace
}  // namespace vesk
