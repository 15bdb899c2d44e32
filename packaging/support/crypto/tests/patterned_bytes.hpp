#pragma once

#include <cstddef>
#include <cstdint>

#include "support/core/bytes.hpp"

namespace vesk {

// Bytes that differ from offset to offset and from chunk to chunk, so a chunk hashed at
// the wrong place or in the wrong order changes the digest.
inline Bytes patterned_bytes(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i)
    out[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xff);
  return out;
}

}  // namespace vesk
