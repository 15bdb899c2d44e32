#pragma once

#include <cstdint>
#include <expected>

#include "support/core/bytes.hpp"

namespace vesk {

// Why a read of a stretch of a package file failed: the errno of a failed read, or 0
// where the file held fewer bytes than it had when it was opened.
struct ReadFailure {
  int error = 0;
};

// The `size` bytes of `fd` from `offset` (at most one I/O block), read into a buffer that
// the calling thread keeps for its next read: the view holds until then.
std::expected<ByteView, ReadFailure> read_block_here(int fd, std::uint64_t offset,
                                                     std::size_t size);

}  // namespace vesk
