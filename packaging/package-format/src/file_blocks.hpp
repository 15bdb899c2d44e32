#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <vector>

#include "support/core/bytes.hpp"

namespace vesk {

// One block of a file: `bytes` holds what the file had from `start`, `length` bytes (fewer
// than the block size at the end of the file, or where the file read short).
struct FileBlock {
  std::uint64_t index = 0;
  std::uint64_t start = 0;
  std::size_t length = 0;
  Bytes bytes;

  ByteView view() const { return ByteView(bytes).first(length); }
};

// Held while a block's bytes are in use; the buffer goes back to the pool when the last
// holder lets go.
using BlockRef = std::shared_ptr<const FileBlock>;

// A file read in order, in blocks of one power-of-two size at offsets that are multiples
// of it, into a few buffers that are reused. The block the reader is at stays loaded;
// others stay only while something holds them, so memory is bounded by the pool whatever
// the file's size. Reading a block that is not loaded waits until a buffer is free.
class FileBlocks {
 public:
  // Never reads at or past `size`, the file's length when it was opened.
  FileBlocks(int fd, std::uint64_t size, std::size_t block_size, std::size_t buffers);

  std::size_t block_size() const { return block_size_; }
  std::uint64_t block_of(std::uint64_t offset) const { return offset / block_size_; }

  // Block `index`, read unless it is the one the reader is at; the error is the errno.
  // Blocks are asked for in increasing order.
  std::expected<const FileBlock*, int> at(std::uint64_t index);
  // The same, held for the caller beyond the reader's moving on.
  std::expected<BlockRef, int> hold(std::uint64_t index);

 private:
  struct Pool {
    std::mutex mutex;
    std::condition_variable returned;
    std::vector<Bytes> free;
    std::size_t made = 0;
    std::size_t limit = 0;
  };

  Bytes take_buffer();

  int fd_;
  std::uint64_t size_;
  std::size_t block_size_;
  std::shared_ptr<Pool> pool_;
  BlockRef current_;
};

}  // namespace vesk
