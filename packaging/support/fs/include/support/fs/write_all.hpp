#pragma once

#include "support/core/bytes.hpp"
#include "support/fs/fs_error.hpp"

namespace vesk {

// Writes all of `bytes` to `fd`, continuing after short and interrupted writes. Fails with
// the errno of the write, or as NoProgress when a write takes no byte.
FsResult<void> write_all(int fd, ByteView bytes);

}  // namespace vesk
