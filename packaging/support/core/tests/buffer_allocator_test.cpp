#include "support/core/buffer_allocator.hpp"

#include <cstdint>

#include <gtest/gtest.h>

#include "support/core/bytes.hpp"

namespace vesk {
namespace {

// Reads into a buffer off a cache line run at a quarter of the speed: every buffer of a
// page or more starts on a line, whichever way it is made.
TEST(BufferAllocator, BuffersOfAPageOrMoreStartOnACacheLine) {
  for (std::size_t size :
       {std::size_t{4096}, std::size_t{100'000}, std::size_t{256 << 10}, std::size_t{3 << 20}}) {
    SCOPED_TRACE(size);
    Bytes made(size);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(made.data()) % 64, 0u);
    Bytes grown;
    grown.resize(size / 2);
    grown.resize(size);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(grown.data()) % 64, 0u);
  }
}

}  // namespace
}  // namespace vesk
