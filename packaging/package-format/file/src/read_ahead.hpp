#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>

#include "support/core/bytes.hpp"
#include "support/fs/fs_error.hpp"
#include "support/threads/worker_pool.hpp"

namespace vesk {

// Up to `kIoBlock` bytes of a file, read from offset `start`. There are fewer where the
// file ends within the block, or where it has become shorter since its size was taken
// (the read came back short).
struct FileBlock {
  std::uint64_t start = 0;
  ByteView bytes;
};

// Reads a file in order, one block at a time, for one thread: the walk over a package's
// entries. While the walk parses the block it holds, the process's workers read the
// blocks that follow, so that reading and parsing overlap.
//
// The first block starts at the offset the walk first asks for, and each later one right
// where the one before it ends. Each time the walk moves on into the block right after
// the one it held, the number of blocks read ahead doubles, from one up to kAhead. When
// the walk jumps instead (it passes over a long body), nothing is read ahead until it
// moves block by block again, and a block read ahead that the walk has jumped past is
// not read at all if no worker has started on it yet.
class ReadAhead {
 public:
  // Reads the first `size` bytes of `fd`.
  ReadAhead(int fd, std::uint64_t size);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  // Waits for the reads on their way: their buffers are this object's.
  ~ReadAhead();

  // A block that holds `offset`, which must lie within the file: the block read ahead
  // that holds it if there is one, else a block read now from `offset`. On failure, the
  // errno of the read. Offsets must be asked for in increasing order; the block's bytes
  // stay valid until the next call.
  std::expected<FileBlock, int> block_at(std::uint64_t offset);

  // Tells the reader that the walk goes on at `offset`: blocks that end before it are no
  // longer needed, so their reads are skipped where no worker has begun them.
  void expect(std::uint64_t offset);

  // The most blocks read ahead at once. On the small payload of bench/commands.sh (30,000
  // files of 1-16 KiB, 8 CPUs; medians of 11 interleaved runs), verify took 0.082 s with
  // the walk reading alone, 0.061 s with up to 2 blocks read ahead, 0.058 with 4, 0.057
  // with 8 and 0.059 with 16; entry 0.053, 0.051, 0.038, 0.035 and 0.032. On the mixed
  // one, whose long bodies are jumped over, the depth made no difference.
  static constexpr std::size_t kAhead = 8;

 private:
  struct Slot {
    // Holds the walk's block or a block being read ahead. Only the walk's thread reads
    // or changes it.
    bool used = false;
    std::uint64_t start = 0;
    Bytes buffer;
    FsResult<std::size_t> got = 0;  // bytes read, or why the read failed
    // Whether the block has been read: a read skipped because the walk had moved past
    // the block leaves it false.
    bool done = false;
    // Cleared once the walk has moved past the block; a worker that has not yet begun
    // the read then skips it.
    std::atomic<bool> wanted{false};
    TaskGroup read;
  };

  Slot* holding(std::uint64_t offset);
  Slot* take_unused();
  void release(Slot& slot);
  void read_into(Slot& slot) const;
  void read_ahead_after(std::uint64_t start);

  int fd_;
  std::uint64_t size_;
  Slot* held_ = nullptr;                     // the walk's block
  std::optional<std::uint64_t> last_start_;  // start of the block the walk took last
  std::size_t depth_ = 0;                    // how far ahead to read now
  std::array<Slot, kAhead + 1> slots_;
};

}  // namespace vesk
