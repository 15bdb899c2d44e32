#include "support/fs/read_at.hpp"

#include <unistd.h>

#include <cerrno>

namespace vesk {

std::expected<std::size_t, int> read_at_full(int fd, std::span<std::uint8_t> out,
                                             std::uint64_t offset) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t got =
        ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(errno);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace vesk
