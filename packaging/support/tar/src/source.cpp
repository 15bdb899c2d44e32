/*
 * Supplies archive bytes to the reader. `Source::skip` reads into a 16 KiB stack buffer and
 * discards it, while `ByteSource` serves an in-memory span by moving `pos_`. `FdSource` reads a
 * descriptor, retrying EINTR and looping until the span is full or the descriptor reports end of
 * file, so a short count means the data ran out. `remaining()` reports bytes left only for regular
 * files.
 */
#include "support/tar/source.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace vesk::tar {

std::expected<std::uint64_t, TarError> Source::skip(std::uint64_t count) {
  std::array<std::uint8_t, 16 * 1024> scratch;
  std::uint64_t done = 0;
  while (done < count) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(count - done, scratch.size()));
    auto got = read(std::span(scratch).first(want));
    if (!got) return std::unexpected(got.error());
    done += *got;
    // A short read means the data ended, and the lower count lets callers detect truncation.
    if (*got < want) break;
  }
  return done;
}

std::expected<std::size_t, TarError> ByteSource::read(std::span<std::uint8_t> out) {
  const auto n = std::min(out.size(), bytes_.size() - pos_);
  if (n > 0) std::memcpy(out.data(), bytes_.data() + pos_, n);
  pos_ += n;
  return n;
}

std::expected<std::uint64_t, TarError> ByteSource::skip(std::uint64_t count) {
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes_.size() - pos_));
  pos_ += n;
  return n;
}

std::expected<std::size_t, TarError> FdSource::read(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const auto got = ::read(fd_, out.data() + done, out.size() - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(TarError::io(errno));
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::optional<std::uint64_t> FdSource::remaining() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  off_t at = ::lseek(fd_, 0, SEEK_CUR);
  // An offset past the file's size leaves the remainder unknown rather than negative.
  if (at < 0 || at > st.st_size) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size - at);
}

}  // namespace vesk::tar
