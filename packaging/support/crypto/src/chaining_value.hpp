#pragma once

#include <cstddef>
#include <cstdint>

#include "support/core/bytes.hpp"

extern "C" {
#include <blake3_impl.h>
}

namespace vesk::blake3 {

// The sizes the hashes of many inputs and of blocks work in, from the C library.
inline constexpr std::size_t kChunk = BLAKE3_CHUNK_LEN;
inline constexpr std::size_t kBlock = BLAKE3_BLOCK_LEN;
inline constexpr std::size_t kValue = BLAKE3_OUT_LEN;

// A chaining value's eight words as its 32 bytes, little-endian, at `out`.
void store_words(const std::uint32_t words[8], std::uint8_t* out);

// The chaining value of the chunk at `counter` that is shorter than a full chunk (but not
// empty) and not the whole input, at `out`. The library hashes only full chunks many at a
// time, so the last one of an input is compressed here, block by block.
void short_chunk_value(ByteView chunk, std::uint64_t counter, std::uint8_t* out);

}  // namespace vesk::blake3
