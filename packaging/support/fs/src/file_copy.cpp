#include "support/fs/file_copy.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <vector>

#include "support/fs/write_all.hpp"
#include "support/core/io_block.hpp"

namespace vesk {
namespace {

// Errors by which the kernel says it cannot copy between these two files.
bool kernel_cannot_copy(int errnum) {
  return errnum == EXDEV || errnum == EINVAL || errnum == ENOSYS || errnum == EOPNOTSUPP ||
         errnum == EBADF;
}

std::expected<std::uint64_t, int> copy_through_buffer(int in, std::uint64_t offset, int out,
                                                      std::uint64_t size) {
  std::vector<unsigned char> buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kIoBlock)));
  std::uint64_t done = 0;
  while (done < size) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, buffer.size()));
    ssize_t got = ::pread(in, buffer.data(), want, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(errno);
    if (got == 0) break;
    if (!write_all(out, std::span(buffer).first(static_cast<std::size_t>(got)))) {
      return std::unexpected(errno);
    }
    done += static_cast<std::uint64_t>(got);
  }
  return done;
}

}  // namespace

std::expected<std::uint64_t, int> copy_range(int in, std::uint64_t offset, int out,
                                             std::uint64_t size) {
  std::uint64_t done = 0;
  while (done < size) {
    auto at = static_cast<off64_t>(offset + done);
    ssize_t n = ::copy_file_range(in, &at, out, nullptr, static_cast<std::size_t>(size - done), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && done == 0 && kernel_cannot_copy(errno)) {
      return copy_through_buffer(in, offset, out, size);
    }
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    done += static_cast<std::uint64_t>(n);
  }
  return done;
}

}  // namespace vesk
