#pragma once

#include <cstdint>

#include "support/fs/fs_error.hpp"

namespace vesk {

// Copies `size` bytes of `in`, from `offset`, to `out` at its current position: inside the
// kernel where the system can (copy_file_range), else through a buffer. Returns the bytes
// copied, fewer only when `in` ends first.
FsResult<std::uint64_t> copy_range(int in, std::uint64_t offset, int out, std::uint64_t size);

}  // namespace vesk
