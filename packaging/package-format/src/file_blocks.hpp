#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "file_tree.hpp"
#include "pass_workers.hpp"
#include "support/core/bytes.hpp"

namespace vesk {

// One block of a file: `bytes` holds what the file had from `start`, `length` bytes (fewer
// than the block size at the end of the file, or where the file read short).
struct FileBlock {
  std::uint64_t index = 0;
  std::uint64_t start = 0;
  std::size_t length = 0;
  std::unique_ptr<std::uint8_t[]> bytes;

  ByteView view() const { return ByteView(bytes.get(), length); }
};

// Held while a block's bytes are in use; the buffer goes back to the pool when the last
// holder lets go.
using BlockRef = std::shared_ptr<const FileBlock>;

// A file read in order, in blocks of one power-of-two size at offsets that are multiples
// of it, into a few buffers that are reused. The block the reader is at stays loaded;
// others stay only while something holds them, so memory is bounded by the pool whatever
// the file's size. Reading a block that is not loaded waits until a buffer is free.
//
// With `readers`, the blocks after the one asked for are read ahead on those threads,
// several at once, so that reading in order finds them loaded. How far ahead grows while
// the caller steps from block to block and starts again small after a jump; a caller that
// says where it jumps to (`expect`) has the blocks it jumps over read only where a read
// had begun. A block asked for whose read no thread has begun is read by the caller, which
// would otherwise wait for a thread to wake. A file of two blocks or fewer is not read
// ahead.
//
// With `tree`, every block read is handed to it, which must outlive the reads.
class FileBlocks {
 public:
  // Never reads at or past `size`, the file's length when it was opened. `buffers` counts
  // those the caller holds besides the one it is at; the read-ahead gets its own.
  FileBlocks(int fd, std::uint64_t size, std::size_t block_size, std::size_t buffers,
             PassWorkers* readers = nullptr, FileTree* tree = nullptr);
  FileBlocks(const FileBlocks&) = delete;
  FileBlocks& operator=(const FileBlocks&) = delete;
  // Reads under way finish on their own; the blocks they read go back to the pool.
  ~FileBlocks();

  std::size_t block_size() const { return block_size_; }
  std::uint64_t block_of(std::uint64_t offset) const { return offset / block_size_; }

  // Block `index`, read unless it is the one the reader is at; the error is the errno.
  // Blocks are asked for in increasing order.
  std::expected<const FileBlock*, int> at(std::uint64_t index);
  // The block the reader is at, if any.
  const FileBlock* loaded() const { return current_.get(); }
  // The caller's next block is the one holding `offset`: when that is further than the
  // next one, the blocks read ahead before it are not needed.
  void expect(std::uint64_t offset);
  // The same, held for the caller beyond the reader's moving on.
  std::expected<BlockRef, int> hold(std::uint64_t index);

  // The most blocks read ahead at once.
  static constexpr std::size_t kMaxAhead = 16;

 private:
  struct Pool {
    SpinLock lock;
    std::vector<std::unique_ptr<std::uint8_t[]>> free;
    std::size_t made = 0;
    std::size_t limit = 0;
    std::size_t buffer_size = 0;
    std::atomic<int> returned{0};  // counts buffers given back; waited on when none is free
  };

  // A block read ahead: the result, set once by the reader.
  struct Ahead {
    std::uint64_t index = 0;
    std::unique_ptr<std::uint8_t[]> buffer;  // taken from the pool when it was asked for
    std::optional<std::expected<BlockRef, int>> result;
    std::atomic<int> done{0};          // `result` is set; waited on
    std::atomic<bool> dropped{false};  // nobody wants it any more
    std::atomic<bool> taken{false};    // a thread has set about reading it
  };

  // What a read needs, copied into the reads ahead: they may finish after this is gone.
  struct Reading {
    int fd;
    std::uint64_t size;
    std::size_t block_size;
    std::shared_ptr<Pool> pool;
  };

  // A free buffer, waiting for one when `wait`; none when all are in use and not waiting.
  std::unique_ptr<std::uint8_t[]> take_buffer(bool wait);
  static void give_back(Pool& pool, std::unique_ptr<std::uint8_t[]> buffer);
  static std::expected<BlockRef, int> read_block(const Reading& reading, std::uint64_t index,
                                                 std::unique_ptr<std::uint8_t[]> buffer);
  // Reads block `index` on the calling thread, and hands it to the tree.
  std::expected<BlockRef, int> read_here(std::uint64_t index,
                                         std::unique_ptr<std::uint8_t[]> buffer);
  // The block read ahead for `index`, once read, if it was asked for; drops those before.
  std::optional<std::expected<BlockRef, int>> take_ahead(std::uint64_t index);
  void read_ahead_of(std::uint64_t index);
  void wait_for(Ahead& ahead);

  std::size_t block_size_;
  std::uint64_t block_count_;
  PassWorkers* readers_;
  FileTree* tree_;
  Reading reading_;
  BlockRef current_;
  std::optional<std::uint64_t> last_;  // the block asked for last
  std::size_t lead_ = 1;               // how many blocks after it to read ahead

  std::deque<std::shared_ptr<Ahead>> ahead_;  // consecutive blocks, in order
};

}  // namespace vesk
