#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "support/core/bytes.hpp"

namespace vesk::leb128 {

// Unsigned LEB128: seven bits a byte, least significant group first.
inline void append(Bytes& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

// Reads one value of at most `max_bytes` bytes at `pos`, moving `pos` past it.
// Refuses overlong forms (a final zero group) and values beyond 64 bits.
inline std::optional<std::uint64_t> read(ByteView in, std::size_t& pos, std::size_t max_bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < max_bytes && pos < in.size(); ++i) {
    std::uint8_t byte = in[pos++];
    std::uint64_t group = byte & 0x7f;
    if (i == 9 && group > 1) return std::nullopt;
    value |= group << (7 * i);
    if ((byte & 0x80) == 0) {
      if (i > 0 && byte == 0) return std::nullopt;
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace vesk::leb128
