#include "block_reads.hpp"

#include "support/core/io_block.hpp"
#include "support/fs/read_at.hpp"

namespace vesk {

std::expected<ByteView, ReadFailure> read_block_here(int fd, std::uint64_t offset,
                                                     std::size_t size) {
  // One per thread, reused from read to read: a fresh buffer would cost a page fault per
  // 4 KiB every time.
  thread_local Bytes buffer(kIoBlock);
  if (buffer.size() < size) buffer.resize(size);
  auto got = read_at_full(fd, std::span(buffer).first(size), offset);
  if (!got) return std::unexpected(ReadFailure{got.error().errnum});
  if (*got != size) return std::unexpected(ReadFailure{0});
  return ByteView(buffer).first(size);
}

}  // namespace vesk
