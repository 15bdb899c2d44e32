/*
 * Computes the BLAKE3 digest of a byte range of an open file by reading the blocks of a Blake3Tree
 * on several threads. Every worker, the caller included, claims block indices from one atomic
 * counter, reads each block into its own buffer and adds it to the tree. The first failure is
 * recorded once and stops further claims. The helpers are joined before the failure or the digest
 * is read.
 */
#include "support/crypto/parallel_blake3.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "support/crypto/blake3_tree.hpp"
#include "support/fs/read_at.hpp"

namespace vesk {
namespace {

// Blocks handed out in turn to whichever worker asks; the first failure stops them all.
class BlockReader {
 public:
  BlockReader(int fd, std::uint64_t offset, Blake3Tree& tree, std::stop_token stop)
      : fd_(fd), offset_(offset), tree_(tree), stop_(std::move(stop)) {}

  void work() {
    std::unique_ptr<std::uint8_t[]> buffer(
        new std::uint8_t[static_cast<std::size_t>(tree_.size_of_block(0))]);
    // The atomic increment hands each index to exactly one worker; a failure elsewhere ends this
    // loop at the next claim.
    for (std::uint64_t i = next_++; i < tree_.block_count() && !failed_; i = next_++) {
      if (stop_.stop_requested()) return fail({RangeHashError::Kind::Stopped, 0});
      std::span<std::uint8_t> block(buffer.get(), static_cast<std::size_t>(tree_.size_of_block(i)));
      auto got = read_at_full(fd_, block, offset_ + i * tree_.block_size());
      if (!got) return fail({RangeHashError::Kind::Io, got.error()});
      // Fewer bytes than asked means the file ended inside the range.
      if (*got != block.size()) return fail({RangeHashError::Kind::Short, 0});
      tree_.add(i, block);
    }
  }

  // The first failure, once every worker has returned.
  const std::optional<RangeHashError>& failure() const { return failure_; }

 private:
  void fail(RangeHashError error) {
    // Only the first caller sets the flag and writes failure_; later ones return.
    if (failed_.exchange(true)) return;
    failure_ = error;
  }

  int fd_;
  std::uint64_t offset_;
  Blake3Tree& tree_;
  std::stop_token stop_;
  std::atomic<std::uint64_t> next_{0};
  std::atomic<bool> failed_{false};
  std::optional<RangeHashError> failure_;  // written by the one worker that set `failed_`
};

std::size_t worker_count(std::uint64_t blocks, std::size_t max_workers) {
  // At least one worker even when hardware_concurrency reports 0; for example 8 cores, max_workers
  // 3 and 10 blocks give 3, and 0 blocks give 1.
  std::uint64_t limit = std::max(1u, std::thread::hardware_concurrency());
  if (max_workers != 0) limit = std::min<std::uint64_t>(limit, max_workers);
  return static_cast<std::size_t>(std::min(limit, std::max<std::uint64_t>(blocks, 1)));
}

}  // namespace

std::expected<Blake3Hash, RangeHashError> blake3_of_range_parallel(int fd, std::uint64_t offset,
                                                                   std::uint64_t size,
                                                                   std::stop_token stop,
                                                                   RangeHashOptions options) {
  Blake3Tree tree(size, options.block_size);
  BlockReader reader(fd, offset, tree, stop);
  {
    // Leaving this scope joins every jthread, so all workers have returned before failure() and
    // the tree are read.
    std::vector<std::jthread> helpers;
    try {
      for (std::size_t w = 1; w < worker_count(tree.block_count(), options.max_workers); ++w)
        helpers.emplace_back([&] { reader.work(); });
    } catch (const std::system_error&) {
      // No more threads to be had: the ones started, and this one, share the blocks.
    }
    reader.work();
  }
  if (reader.failure()) return std::unexpected(*reader.failure());
  return *tree.finish();
}

}  // namespace vesk
