/*
 * Builds the BLAKE3 digest of a whole file from blocks that a pass over the file hands in as it
 * reads them, and hashes each block at most once through a per-block claim flag. Both `add` and
 * `finish` go through `claim`, so a block the pass already hashed is skipped at the end. `finish`
 * then reads and hashes every unclaimed block on the workers. When the pass's blocks are too
 * small, the tree uses its own block size, `add` ignores everything, and `finish` reads the whole
 * file.
 */
#include "file_tree.hpp"

#include <mutex>
#include <optional>

#include "support/fs/read_at.hpp"

namespace vesk {
namespace {

// Pass blocks below this size are not taken as tree blocks: `from_pass_` is then false.
constexpr std::size_t kSmallestSubtree = 1024;
// The block read at the end when the pass's blocks are too small to be the tree's.
constexpr std::size_t kOwnBlock = 256 * 1024;

}  // namespace

FileTree::FileTree(std::uint64_t size, std::size_t pass_block)
    : from_pass_(pass_block >= kSmallestSubtree),
      tree_(size, from_pass_ ? pass_block : kOwnBlock),
      claimed_(new std::atomic<bool>[static_cast<std::size_t>(tree_.block_count())]) {
  for (std::uint64_t i = 0; i < tree_.block_count(); ++i) claimed_[i] = false;
}

bool FileTree::claim(std::uint64_t index) {
  if (index >= tree_.block_count()) return false;
  // `exchange` returns the old flag, so of any number of threads claiming one index only the first
  // gets true; an index past the last block is never claimed.
  return !claimed_[index].exchange(true, std::memory_order_relaxed);
}

void FileTree::add(std::uint64_t index, ByteView bytes) {
  // A block of the wrong length, such as a short read, is left unclaimed so that `finish` still
  // reads it whole.
  if (!from_pass_ || bytes.size() != tree_.size_of_block(index)) return;
  if (claim(index)) tree_.add(index, bytes);
}

std::expected<Blake3Hash, FileTree::Failure> FileTree::finish(int fd, PassWorkers& workers) {
  std::mutex failed;
  std::optional<Failure> failure;
  // Each task uses the buffer at its worker's index; a buffer is allocated block-sized on first
  // use and then reused.
  std::vector<std::unique_ptr<std::uint8_t[]>> buffers(workers.count() + 1);
  const std::size_t block = static_cast<std::size_t>(tree_.block_size());
  for (std::uint64_t index = 0; index < tree_.block_count(); ++index) {
    if (!claim(index)) continue;
    workers.post_hash([&, index](std::size_t worker) {
      auto& buffer = buffers[worker];
      if (!buffer) buffer.reset(new std::uint8_t[block]);
      std::span<std::uint8_t> bytes(buffer.get(),
                                    static_cast<std::size_t>(tree_.size_of_block(index)));
      auto got = read_at_full(fd, bytes, index * tree_.block_size());
      if (got && *got == bytes.size()) {
        tree_.add(index, bytes);
        return;
      }
      std::lock_guard lock(failed);
      // Only the first failure is kept; a short read records error 0.
      if (!failure) failure = Failure{got ? 0 : got.error()};
    });
  }
  // Done before returning, since the posted tasks hold references to `failure`, `failed` and
  // `buffers` on this stack.
  workers.drain();
  if (failure) return std::unexpected(*failure);
  return *tree_.finish();
}

}  // namespace vesk
