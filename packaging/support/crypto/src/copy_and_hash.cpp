#include "support/crypto/copy_and_hash.hpp"

#include <algorithm>
#include <vector>

#include "support/core/io_block.hpp"
#include "support/fs/read_at.hpp"
#include "support/fs/write_all.hpp"

namespace vesk {

FsResult<FileBlake3> copy_and_hash(int in, std::uint64_t offset, std::uint64_t size, int out) {
  // A small copy takes a buffer of its own size; a large one goes a block at a time, which
  // stays in the CPU's cache from the read through the hashing to the write.
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kIoBlock)));
  Blake3Hasher hasher;
  FsResult<void> written;
  auto read = read_pieces_at(in, offset, size, buffer, [&](ByteView piece) {
    hasher.update(piece);
    written = write_all(out, piece);
    return written.has_value();
  });
  if (!read) return std::unexpected(read.error());
  if (!written) return std::unexpected(written.error());
  return FileBlake3{hasher.finish(), *read};
}

}  // namespace vesk
