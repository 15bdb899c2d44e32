#include "support/fs/write_all.hpp"

#include <unistd.h>

#include <cerrno>

namespace vesk {

Result<void> write_all(int fd, ByteView bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      Error error = os_error(err);
      errno = err;  // building the message may have touched it
      return fail(std::move(error));
    }
    if (n == 0) {
      errno = EIO;  // for callers that only look at errno
      return fail("failed to write whole buffer");
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace vesk
