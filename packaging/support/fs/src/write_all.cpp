/*
 * Writes every byte, going on after partial writes and EINTR; a write of zero bytes is reported as
 * no_progress instead of looping forever.
 */
#include "support/fs/write_all.hpp"

#include <unistd.h>

#include <cerrno>

namespace vesk {

FsResult<void> write_all(int fd, ByteView bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fs_failure(errno);
    if (n == 0) return std::unexpected(FsError::no_progress());
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace vesk
