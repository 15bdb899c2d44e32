/*
 * Copies a packed payload file to a writer while checking that it still matches what was packed.
 * `copy` opens the file below the payload directory, or the directory path itself when the
 * relative path is empty. It checks that the file is regular and of the expected size, then
 * streams it through `read`, which hashes each piece before passing it on. Files larger than one
 * buffer go through a read-ahead helper, which is created once and reused. Growth, shrinkage or a
 * digest mismatch all fail with the same "changed while packing" error.
 */
#include "package_format/payload_read_back.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "package_format/payload_open.hpp"
#include "support/fs/file_io.hpp"

namespace vesk {
namespace {

// Large enough for full-speed reads and writes, small enough to stay in cache.
constexpr std::size_t kBufferSize = 256 << 10;
// How far the helper thread may read ahead of the writer, in buffers.
constexpr std::size_t kAheadPieces = 4;

bool is_regular_of_size(int fd, std::uint64_t size) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<std::uint64_t>(st.st_size) == size;
}

}  // namespace

PayloadReadBack::PayloadReadBack(std::filesystem::path payload_dir)
    : payload_dir_(std::move(payload_dir)) {}

Result<void> PayloadReadBack::copy(const PayloadSource& source, const Digest& digest,
                                   const std::function<Result<void>(ByteView)>& write) {
  const Error changed(
      fmt::format("payload file {} changed while packing", display_path(path_of(source))));
  UniqueFd fd(open(source));
  if (fd.get() < 0 || !is_regular_of_size(fd.get(), source.size)) return fail(changed);

  Hasher hasher;
  std::uint64_t seen = 0;
  // Keeps an error raised by the writer or by the growth check, so it is returned as is rather
  // than wrapped as a read error.
  std::optional<Error> refused;
  auto read = this->read(fd.get(), source.size, hasher, [&](ByteView piece) -> Result<void> {
    seen += piece.size();
    // `seen` exceeds the size only if the file grew after the stat. The bytes past the expected
    // size are then refused before they reach `write`.
    Result<void> r = seen > source.size ? fail(changed) : write(piece);
    if (!r) return fail(*(refused = std::move(r.error())));
    return {};
  });
  if (refused) return fail(std::move(*refused));
  if (!read) {
    return fail(std::move(read.error())
                    .context(fmt::format("read payload file {}", display_path(path_of(source)))));
  }
  // Catches a file that shrank (`seen` too small), or one that kept its size but changed its
  // content.
  if (seen != source.size || hasher.finish() != digest) return fail(changed);
  return {};
}

// Small files are read on the calling thread: handing them over would cost more than it
// saves.
Result<std::uint64_t> PayloadReadBack::read(int fd, std::uint64_t size, Hasher& hasher,
                                            const std::function<Result<void>(ByteView)>& consume) {
  if (size > kBufferSize) {
    // Created on the first large file and kept for later copies.
    if (!ahead_) ahead_.emplace(kBufferSize, kAheadPieces);
    return ahead_->read(
        fd, [&](ByteView piece) { hasher.update(piece); }, consume);
  }
  if (buffer_.empty()) buffer_.resize(kBufferSize);
  return read_in_pieces(fd, buffer_, [&](ByteView piece) -> Result<void> {
    hasher.update(piece);
    return consume(piece);
  });
}

int PayloadReadBack::open(const PayloadSource& source) {
  if (source.relative_path.empty()) return open_single_payload_file(payload_dir_);
  // The directory is opened on first use and reused. If opening fails, `root_` stays empty, and
  // the next call tries again.
  if (!root_) root_ = UniqueFd(open_payload_dir(payload_dir_));
  if (!root_) return -1;
  return open_payload_file(root_.get(), source.relative_path);
}

std::filesystem::path PayloadReadBack::path_of(const PayloadSource& source) const {
  if (source.relative_path.empty()) return payload_dir_;
  return payload_dir_ / source.relative_path;
}

}  // namespace vesk
