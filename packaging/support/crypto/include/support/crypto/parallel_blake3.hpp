#pragma once

#include <cstdint>
#include <expected>
#include <stop_token>

#include "support/crypto/blake3_hasher.hpp"

namespace vesk {

// Why a range could not be hashed.
struct RangeHashError {
  enum class Kind {
    Io,       // a read failed; `err` is its errno
    Short,    // the file ended inside the range
    Stopped,  // the stop token asked to give up
  };
  Kind kind = Kind::Io;
  int err = 0;
};

// The block size `blake3_of_range_parallel` reads and hashes at a time, per worker: large
// enough that a read and a subtree cost little per byte, small enough to stay in cache.
inline constexpr std::uint64_t kParallelHashBlock = 1 << 20;

// BLAKE3 of `size` bytes of `fd` from `offset`, read by position on up to one worker per
// CPU, each with one buffer of `block_size` bytes (rounded down to a power of two of at
// least 1 KiB). A range of one block is hashed on the calling thread. The caller keeps
// the descriptor.
std::expected<Blake3Hash, RangeHashError> blake3_of_range_parallel(
    int fd, std::uint64_t offset, std::uint64_t size, std::stop_token stop = {},
    std::uint64_t block_size = kParallelHashBlock);

}  // namespace vesk
