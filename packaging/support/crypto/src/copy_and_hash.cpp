#include "support/crypto/copy_and_hash.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <vector>

#include "support/core/io_block.hpp"
#include "support/crypto/blake3_tree.hpp"
#include "support/fs/read_at.hpp"
#include "support/fs/write_all.hpp"
#include "support/threads/worker_pool.hpp"

namespace vesk {
namespace {

// A copy of at most one block, in one buffer of its own size.
FsResult<std::optional<Blake3Hash>> copy_one_block(int in, std::uint64_t offset, std::uint64_t size,
                                                   int out) {
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size));
  auto got = read_at_full(in, buffer, offset);
  if (!got) return std::unexpected(got.error());
  if (auto written = write_all(out, ByteView(buffer).first(*got)); !written) {
    return std::unexpected(written.error());
  }
  if (*got != size) return std::optional<Blake3Hash>();
  return blake3_of(buffer);
}

// A longer copy: the blocks are read and hashed on the workers, kAhead of them ahead of
// the one the calling thread writes. Copying 256 MiB held in the page cache to a fresh
// file (bench/copy_hash_bench.cpp, 8 CPUs) took 136 ms a block at a time, 104-110 ms four
// blocks ahead and 92-121 ms eight or sixteen ahead, against 75 ms through a buffer with
// no hashing: four is about as fast as the writing lets it be.
class BlockPipeline {
 public:
  static constexpr std::size_t kAhead = 4;

  BlockPipeline(int in, std::uint64_t offset, std::uint64_t size)
      : in_(in), offset_(offset), tree_(size, kIoBlock) {}

  FsResult<std::optional<Blake3Hash>> copy_to(int out) {
    const std::uint64_t blocks = tree_.block_count();
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(blocks, kAhead); ++i) queue(i);
    for (std::uint64_t i = 0; i < blocks; ++i) {
      Slot& slot = slots_[i % kAhead];
      slot.read.wait();
      if (!slot.got) return std::unexpected(slot.got.error());
      if (auto written = write_all(out, ByteView(slot.buffer).first(*slot.got)); !written) {
        return std::unexpected(written.error());
      }
      // The source ends early: nothing more is written, and the blocks on their way are
      // waited for by their slots.
      if (*slot.got != tree_.size_of_block(i)) return std::optional<Blake3Hash>();
      if (i + kAhead < blocks) queue(i + kAhead);
    }
    return tree_.finish();
  }

 private:
  struct Slot {
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kIoBlock);
    FsResult<std::size_t> got = 0;
    TaskGroup read;  // last: its task ends before the buffer goes
  };

  // Reads block `index` into its slot and, when it came whole, hashes it there.
  void queue(std::uint64_t index) {
    Slot& slot = slots_[index % kAhead];
    slot.read.run([this, &slot, index] {
      const std::uint64_t size = tree_.size_of_block(index);
      auto bytes = std::span(slot.buffer).first(static_cast<std::size_t>(size));
      slot.got = read_at_full(in_, bytes, offset_ + index * tree_.block_size());
      if (slot.got && *slot.got == size) tree_.add(index, bytes);
    });
  }

  int in_;
  std::uint64_t offset_;
  Blake3Tree tree_;
  std::array<Slot, kAhead> slots_;  // last: their tasks end before the tree goes
};

}  // namespace

FsResult<std::optional<Blake3Hash>> copy_and_hash(int in, std::uint64_t offset, std::uint64_t size,
                                                  int out) {
  // The buffers, and the tasks that fill them, are the copy's only allocations: where
  // memory runs out for them the copy fails like a read or a write would, and its caller
  // takes back what it was writing.
  try {
    if (size <= kIoBlock) return copy_one_block(in, offset, size, out);
    return BlockPipeline(in, offset, size).copy_to(out);
  } catch (const std::bad_alloc&) {
    return fs_failure(ENOMEM);
  }
}

}  // namespace vesk
