#include "support/fs/file_io.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "support/core/utf8.hpp"
#include "support/fs/open_regular_file.hpp"

namespace vesk {
namespace {

constexpr std::uint64_t kReserveLimit = std::uint64_t{1} << 26;

// Room for `more` bytes, doubling as a string does but never past the file's size. The
// string's own growth would hold up to twice the file (and reserve doubles too, whatever
// it is asked), so the bytes move into a string made to the size wanted.
void grow_within(std::string& out, std::size_t more, std::uint64_t size) {
  const std::size_t needed = out.size() + more;
  if (needed <= out.capacity()) return;
  const auto doubled = std::min<std::uint64_t>(2 * std::uint64_t{out.capacity()}, size);
  std::string larger;
  larger.reserve(std::max<std::size_t>(needed, static_cast<std::size_t>(doubled)));
  larger += out;
  out = std::move(larger);
}

}  // namespace

FsResult<std::string> read_opened_file(const OpenedFile& file) {
  const int fd = file.fd.get();
  const auto size = static_cast<std::uint64_t>(file.status.st_size);
  std::string out;
  // The size reserves memory only up to a bound: a sparse file may claim far more than
  // it will ever be worth reading.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, kReserveLimit)));
  char buffer[1 << 16];
  while (out.size() < size) {
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - out.size(), sizeof buffer));
    ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fs_failure(errno);
    }
    if (n == 0) break;  // it shrank meanwhile
    grow_within(out, static_cast<std::size_t>(n), size);
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

FsResult<std::string> read_file(const std::filesystem::path& path) {
  auto file = open_regular_file(path, FinalLink::Follow);
  if (!file) return std::unexpected(file.error());
  return read_opened_file(*file);
}

FsResult<std::uint64_t> read_in_pieces(int fd, std::span<std::uint8_t> buffer, std::uint64_t most,
                                       const std::function<void(ByteView)>& piece) {
  std::uint64_t total = 0;
  // Whole buffers are asked for, for some kernel files read only in whole words
  // (/proc/self/pagemap takes multiples of 8 bytes).
  while (total <= most) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fs_failure(errno);
    }
    if (n == 0) return total;
    piece(ByteView(buffer).first(static_cast<std::size_t>(n)));
    total += static_cast<std::uint64_t>(n);
  }
  return total;
}

std::string display_path(const std::filesystem::path& path) {
  return lossy_utf8(path.native());
}

}  // namespace vesk
