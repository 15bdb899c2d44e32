/*
 * Writes chaining values as bytes, and compresses one short chunk block by block where the
 * many-input hash cannot.
 */
#include "chaining_value.hpp"

#include <cstring>

namespace vesk::blake3 {

void store_words(const std::uint32_t words[8], std::uint8_t* out) {
  for (int i = 0; i < 8; ++i) {
    // Byte b of word i goes to out[4*i+b], low byte first: 0x04030201 becomes 01 02 03 04.
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
  }
}

void short_chunk_value(ByteView chunk, std::uint64_t counter, std::uint8_t* out) {
  std::uint32_t cv[8];
  std::memcpy(cv, IV, sizeof cv);
  std::uint8_t flags = CHUNK_START;
  // The test is strictly greater, so a chunk of exactly 64 bytes keeps its only block for the
  // final step with CHUNK_END.
  for (; chunk.size() > kBlock; chunk = chunk.subspan(kBlock)) {
    blake3_compress_in_place(cv, chunk.data(), kBlock, counter, flags);
    flags = 0;
  }
  // The last block is zero-padded, and its real length is passed separately.
  std::uint8_t last[kBlock] = {};
  std::memcpy(last, chunk.data(), chunk.size());
  blake3_compress_in_place(cv, last, static_cast<std::uint8_t>(chunk.size()), counter,
                           flags | CHUNK_END);
  store_words(cv, out);
}

}  // namespace vesk::blake3
