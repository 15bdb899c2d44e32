#pragma once

#include <cstddef>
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

// How `blake3_of_range_parallel` cuts the work.
struct RangeHashOptions {
  // Bytes read and hashed at a time, per worker (rounded down to a power of two of at
  // least 1 KiB): large enough that a read and a subtree cost little per byte, small
  // enough that the block is still in the CPU's cache when it is hashed.
  std::uint64_t block_size = 256 * 1024;
  // The most workers, the calling thread included; 0 for one per CPU.
  std::size_t max_workers = 0;
};

// BLAKE3 of `size` bytes of `fd` from `offset`, read by position on up to one worker per
// CPU, each with one buffer of a block. A range of one block is hashed on the calling
// thread. The caller keeps the descriptor.
std::expected<Blake3Hash, RangeHashError> blake3_of_range_parallel(int fd, std::uint64_t offset,
                                                                   std::uint64_t size,
                                                                   std::stop_token stop = {},
                                                                   RangeHashOptions options = {});

}  // namespace vesk
