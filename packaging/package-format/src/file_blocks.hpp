#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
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
//
// With `read_ahead`, a thread reads the block after the one last asked for while the caller
// works on that one, so that reading in order mostly finds the next block loaded. It keeps
// one block ahead at most, in one more buffer of the pool; a file of two blocks or fewer
// gets no thread.
class FileBlocks {
 public:
  // Never reads at or past `size`, the file's length when it was opened.
  FileBlocks(int fd, std::uint64_t size, std::size_t block_size, std::size_t buffers,
             bool read_ahead = false);
  FileBlocks(const FileBlocks&) = delete;
  FileBlocks& operator=(const FileBlocks&) = delete;
  // Stops the read-ahead; a block it holds goes back to the pool.
  ~FileBlocks();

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
    bool closing = false;  // the read-ahead stops waiting for a buffer
  };

  // What the read-ahead thread was asked for and what it has read; under the pool's mutex.
  struct Ahead {
    std::condition_variable changed;
    std::optional<std::uint64_t> wanted;   // the block to read next
    std::optional<std::uint64_t> reading;  // the block being read
    std::optional<std::uint64_t> done;     // the block read, in `block` or failed with `error`
    BlockRef block;
    int error = 0;
  };

  // Waits for a free buffer; none once the pool is closing.
  std::optional<Bytes> take_buffer();
  static void give_back(Pool& pool, Bytes buffer);
  std::expected<BlockRef, int> read_block(std::uint64_t index);
  // The block the read-ahead has for `index`, if it has it; asks it for the next one.
  std::optional<std::expected<BlockRef, int>> take_ahead(std::uint64_t index);
  void read_ahead();

  int fd_;
  std::uint64_t size_;
  std::size_t block_size_;
  std::shared_ptr<Pool> pool_;
  BlockRef current_;
  Ahead ahead_;
  std::thread reader_;
};

}  // namespace vesk
