#include "support/crypto/blake3_each.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "patterned_bytes.hpp"

namespace vesk {
namespace {

// Each input of a batch hashes as it does alone: every length around the chunk and block
// edges up to several chunks, in one batch and in batches of mixed lengths, lone inputs and
// empty ones among them.
TEST(Blake3Each, EveryInputHashesAsItDoesAlone) {
  const Bytes data = patterned_bytes(40 * 1024 + 100);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 3 * 1024 + 130; ++n) lengths.push_back(n);
  for (std::size_t chunks : {4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 40u}) {
    for (std::size_t delta : {0u, 1u, 63u, 64u, 65u, 1023u})
      lengths.push_back(chunks * 1024 - delta);
  }
  std::mt19937 rng(3);
  for (std::size_t batch :
       {std::size_t{1}, std::size_t{3}, std::size_t{16}, std::size_t{64}, lengths.size()}) {
    std::vector<std::size_t> order = lengths;
    std::shuffle(order.begin(), order.end(), rng);
    for (std::size_t first = 0; first < order.size(); first += batch) {
      const std::size_t count = std::min(batch, order.size() - first);
      std::vector<ByteView> inputs;
      for (std::size_t i = 0; i < count; ++i) {
        // Each input from its own place, so inputs of one length differ.
        const std::size_t n = order[first + i];
        inputs.push_back(ByteView(data).subspan((first + i) % 97, n));
      }
      std::vector<Blake3Hash> hashes(count);
      blake3_each(inputs, hashes);
      for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ(hashes[i], blake3_of(inputs[i]))
            << "length " << inputs[i].size() << " batch " << batch;
    }
  }
  blake3_each({}, {});
}

}  // namespace
}  // namespace vesk
