/*
 * Wraps the BLAKE3 C library's hasher in fixed storage inside Blake3Hasher, and builds three
 * one-shot hashes on it: a byte buffer, an open descriptor read to its end, and a path opened as a
 * regular file. The file forms feed the same hasher in 8 KiB reads and count the bytes they
 * hashed.
 */
#include "support/crypto/blake3_hasher.hpp"

#include <blake3.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "support/fs/open_regular_file.hpp"

namespace vesk {
namespace {

// The array holds a blake3_hasher in place; the static_asserts below check that it fits and is
// aligned enough.
blake3_hasher* as_hasher(std::array<std::uint8_t, 1920>& state) {
  return reinterpret_cast<blake3_hasher*>(state.data());
}
const blake3_hasher* as_hasher(const std::array<std::uint8_t, 1920>& state) {
  return reinterpret_cast<const blake3_hasher*>(state.data());
}

// Stops at the largest value instead of wrapping, so a count that reaches 2^64-1 stays there.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

}  // namespace

static_assert(sizeof(blake3_hasher) <= 1920, "grow Blake3Hasher::state_");
static_assert(alignof(blake3_hasher) <= 16, "align Blake3Hasher::state_");

Blake3Hasher::Blake3Hasher() {
  blake3_hasher_init(as_hasher(state_));
}

void Blake3Hasher::update(ByteView data) {
  blake3_hasher_update(as_hasher(state_), data.data(), data.size());
}

Blake3Hash Blake3Hasher::finish() const {
  Blake3Hash out{};
  blake3_hasher_finalize(as_hasher(state_), out.data(), out.size());
  return out;
}

Blake3Hash blake3_of(ByteView data) {
  Blake3Hasher hasher;
  hasher.update(data);
  return hasher.finish();
}

std::expected<FileBlake3, int> blake3_of_open_file(int fd) {
  Blake3Hasher hasher;
  std::uint64_t count = 0;
  std::uint8_t buffer[8192];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) return std::unexpected(errno);
    // A read of zero bytes is end of file; a failed read returns its errno at once, and the
    // partial hash is dropped.
    if (n == 0) break;
    hasher.update(ByteView(buffer, static_cast<std::size_t>(n)));
    count = saturating_add(count, static_cast<std::uint64_t>(n));
  }
  return FileBlake3{hasher.finish(), count};
}

std::expected<FileBlake3, int> blake3_of_file(const std::filesystem::path& path) {
  auto file = open_regular_file(path, FinalLink::Follow);
  if (!file) {
    const FsError& error = file.error();
    // A path that opens but is no regular file becomes EINVAL; every other failure keeps its own
    // errno.
    return std::unexpected(error.kind == FsError::Kind::NotRegular ? EINVAL : error.errnum);
  }
  return blake3_of_open_file(file->fd.get());
}

}  // namespace vesk
