#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "support/core/bytes.hpp"
#include "support/fs/fs_error.hpp"

namespace vesk {

// Reads into all of `out` from `offset` of `fd`, continuing after short and interrupted
// reads; fewer bytes only where the file ends. The count read.
FsResult<std::size_t> read_at_full(int fd, std::span<std::uint8_t> out, std::uint64_t offset);

// Reads `size` bytes of `fd` from `offset` through `buffer`, handing them to `piece` a
// buffer at a time, in order; stops early where the file ends or when `piece` returns
// false (the caller keeps why). The count handed over.
FsResult<std::uint64_t> read_pieces_at(int fd, std::uint64_t offset, std::uint64_t size,
                                       std::span<std::uint8_t> buffer,
                                       const std::function<bool(ByteView)>& piece);

}  // namespace vesk
