/*
 * Copies a byte range from one file to another, by copy_file_range where the kernel can and
 * through a buffer otherwise.
 */
#include "support/fs/file_copy.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "support/core/io_block.hpp"
#include "support/fs/read_at.hpp"
#include "support/fs/write_all.hpp"

namespace vesk {
namespace {

// Errors by which the kernel says it cannot copy between these two files.
bool kernel_cannot_copy(int errnum) {
  return errnum == EXDEV || errnum == EINVAL || errnum == ENOSYS || errnum == EOPNOTSUPP ||
         errnum == EBADF;
}

FsResult<std::uint64_t> copy_through_buffer(int in, std::uint64_t offset, int out,
                                            std::uint64_t size) {
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kIoBlock)));
  // Holds the first write failure; returning false stops the read, and that failure outranks the
  // read's result. Default-constructed it holds success, so a read that yields no piece returns
  // its own result.
  FsResult<void> written;
  auto read = read_pieces_at(in, offset, size, buffer, [&](ByteView piece) {
    written = write_all(out, piece);
    return written.has_value();
  });
  if (!written) return std::unexpected(written.error());
  return read;
}

}  // namespace

FsResult<std::uint64_t> copy_range(int in, std::uint64_t offset, int out, std::uint64_t size) {
  std::uint64_t done = 0;
  while (done < size) {
    auto at = static_cast<off64_t>(offset + done);
    ssize_t n = ::copy_file_range(in, &at, out, nullptr, static_cast<std::size_t>(size - done), 0);
    if (n < 0 && errno == EINTR) continue;
    // The buffered copy is used only before any byte has moved; after partial progress the error
    // is returned as it is. A zero return ends early: a size of 10 with 6 bytes left in the file
    // returns 6.
    if (n < 0 && done == 0 && kernel_cannot_copy(errno)) {
      return copy_through_buffer(in, offset, out, size);
    }
    if (n < 0) return fs_failure(errno);
    if (n == 0) break;
    done += static_cast<std::uint64_t>(n);
  }
  return done;
}

}  // namespace vesk
