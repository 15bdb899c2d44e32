#pragma once

#include "support/fs/unique_fd.hpp"

namespace vesk {

// Closes `fd` without waiting for the release of its file. When that was the file's last
// reference and its last name is gone (a file replaced by a rename), the kernel frees its
// blocks then, and on a file system mounted with `discard` that waits for the device:
// about 0.3 s per GB here. Handed to an io_uring's file table instead, the file goes with
// the ring, whose teardown the kernel runs in its own time, also after the process ends.
// Where io_uring is not to be had, the descriptor is simply closed.
void release_later(UniqueFd fd);

}  // namespace vesk
