#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/core/buffer_allocator.hpp"

namespace vesk {

using Bytes = std::vector<std::uint8_t, BufferAllocator<std::uint8_t>>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string_view as_text(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Appends by growing the buffer and copying into it (vector::insert with this allocator
// trips a false -Wstringop-overflow in g++ 12 optimised builds).
inline void append_bytes(Bytes& out, ByteView more) {
  if (more.empty()) return;
  const std::size_t at = out.size();
  out.resize(at + more.size());
  std::memcpy(out.data() + at, more.data(), more.size());
}

inline Bytes to_bytes(std::string_view text) {
  auto view = as_bytes(text);
  return {view.begin(), view.end()};
}

}  // namespace vesk
