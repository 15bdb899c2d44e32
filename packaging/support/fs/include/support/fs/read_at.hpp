#pragma once

#include <cstdint>
#include <expected>
#include <span>

namespace vesk {

// Reads into all of `out` from `offset` of `fd`, continuing after short and interrupted
// reads; fewer bytes only where the file ends. The count read, or the errno of a failed
// read.
std::expected<std::size_t, int> read_at_full(int fd, std::span<std::uint8_t> out,
                                             std::uint64_t offset);

}  // namespace vesk
