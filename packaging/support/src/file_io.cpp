/*
 * Reads a whole file into a string, streams a descriptor through a caller's callback in
 * buffer-sized pieces, and renders paths as lossy UTF-8 for display. Both read loops retry reads
 * interrupted by EINTR and stop at end of file.
 */
#include "support/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/unique_fd.hpp"
#include "support/utf8.hpp"

namespace vesk {
namespace {}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor out of child processes; `UniqueFd` closes it on every return
  // path.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error(errno));
  // A directory opens read-only, so it is refused explicitly with EISDIR.
  if (S_ISDIR(st.st_mode)) return fail(os_error(EISDIR));
  std::string out;
  // The size is a hint only: the file may grow or shrink while it is read.
  if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  // Reads in 64 KiB chunks from a stack buffer.
  char buffer[1 << 16];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Each callback sees only the bytes just read, and the view is reused by the next read. The first
// failing callback ends the loop with its error, and the total counts bytes passed to callbacks.
Result<std::uint64_t> read_in_pieces(int fd, std::span<std::uint8_t> buffer,
                                     const std::function<Result<void>(ByteView)>& piece) {
  std::uint64_t total = 0;
  while (true) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (n == 0) return total;
    if (auto r = piece(ByteView(buffer).first(static_cast<std::size_t>(n))); !r) {
      return fail(std::move(r.error()));
    }
    total += static_cast<std::uint64_t>(n);
  }
}

std::string display_path(const std::filesystem::path& path) {
  return lossy_utf8(path.native());
}

}  // namespace vesk
