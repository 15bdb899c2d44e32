/*
 * Reads at explicit offsets with pread, leaving the file position alone. read_at_full fills a
 * buffer unless end of file comes first and returns the count it read. read_pieces_at passes a
 * byte range through one reused buffer to a callback.
 */
#include "support/fs/read_at.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vesk {

FsResult<std::size_t> read_at_full(int fd, std::span<std::uint8_t> out, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t got =
        ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fs_failure(errno);
    // End of file ends the loop with a short count, not an error.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

FsResult<std::uint64_t> read_pieces_at(int fd, std::uint64_t offset, std::uint64_t size,
                                       std::span<std::uint8_t> buffer,
                                       const std::function<bool(ByteView)>& piece) {
  std::uint64_t done = 0;
  while (done < size) {
    // Each round asks for at most the buffer size, e.g. size 10 with a 4-byte buffer reads 4, 4,
    // 2.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, buffer.size()));
    auto got = read_at_full(fd, buffer.first(want), offset + done);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    done += *got;
    // Stops when the callback returns false or a short read shows end of file.
    if (!piece(ByteView(buffer).first(*got)) || *got < want) break;
  }
  return done;
}

}  // namespace vesk
