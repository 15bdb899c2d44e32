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

// A stretch of a file of up to `kIoBlock` bytes: what it held from `start`, fewer bytes
// where it ends, or now ends (a read that came back short).
struct FileBlock {
  std::uint64_t start = 0;
  ByteView bytes;
};

// A file read in order a block at a time by one thread, the walk over a package's
// entries, with the blocks that follow read ahead on the process's workers while the walk
// works through the one it holds: the reads run in parallel, and the walk parses.
//
// A block starts where the walk first needs it, the next ones right after it. Reading
// ahead grows while the walk steps from one block into the next, and stops at a jump (a
// long body passed over) until the walk steps on again; a read ahead that the walk has
// jumped past is dropped where no worker has begun it.
class ReadAhead {
 public:
  // Reads the first `size` bytes of `fd`.
  ReadAhead(int fd, std::uint64_t size);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  // Waits for the reads on their way: their buffers are this object's.
  ~ReadAhead();

  // A block that holds `offset`, which lies within the file's length: one read ahead, or
  // else one read from `offset`; or the errno of the read that failed. Offsets are asked
  // for in increasing order; the block's bytes hold until the next call.
  std::expected<FileBlock, int> block_at(std::uint64_t offset);

  // The walk's next offset is `offset`: reads of blocks that end before it are not made
  // where not begun.
  void expect(std::uint64_t offset);

  // The most blocks read ahead at once. On the small payload of bench/commands.sh (30,000
  // files of 1-16 KiB, 8 CPUs; medians of 11 interleaved runs), verify took 0.082 s with
  // the walk reading alone, 0.061 s with up to 2 blocks read ahead, 0.058 with 4, 0.057
  // with 8 and 0.059 with 16; entry 0.053, 0.051, 0.038, 0.035 and 0.032. On the mixed
  // one, whose long bodies are jumped over, the depth made no difference.
  static constexpr std::size_t kAhead = 8;

 private:
  struct Slot {
    bool used = false;  // holds the walk's block or one on its way; the walk's thread's
    std::uint64_t start = 0;
    Bytes buffer;
    FsResult<std::size_t> got = 0;
    bool done = false;  // whether the read was made (one dropped is not)
    // Cleared once the walk has passed the block: a read not begun is not made.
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
  std::optional<std::uint64_t> last_start_;  // of the block the walk took last
  std::size_t depth_ = 0;                    // how far ahead to read now
  std::array<Slot, kAhead + 1> slots_;
};

}  // namespace vesk
