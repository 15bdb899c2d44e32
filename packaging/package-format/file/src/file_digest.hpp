#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>

#include "block_reads.hpp"
#include "package_format/model/digest.hpp"
#include "support/crypto/blake3_tree.hpp"
#include "support/threads/worker_pool.hpp"

namespace vesk {

// BLAKE3 of a whole file of known size, hashed on the process's workers a block at a
// time, each block a subtree of the file's BLAKE3 tree, while the caller goes on.
class FileDigest {
 public:
  // Queues every block of the file's first `size` bytes.
  FileDigest(int fd, std::uint64_t size);
  FileDigest(const FileDigest&) = delete;
  FileDigest& operator=(const FileDigest&) = delete;
  // Leaving early stops the blocks not begun.
  ~FileDigest();

  // Waits for every block: the digest, or how the first block that failed did.
  std::expected<Digest, ReadFailure> finish();

 private:
  void hash_block(std::uint64_t index);

  int fd_;
  Blake3Tree tree_;
  std::mutex mutex_;
  std::optional<ReadFailure> failure_;
  std::atomic<bool> stopped_{false};
  TaskGroup tasks_;  // last: its tasks end before the rest goes
};

}  // namespace vesk
