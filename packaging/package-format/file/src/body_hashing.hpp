#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <vector>

#include "block_reads.hpp"
#include "package_format/file/package_file.hpp"
#include "support/threads/worker_pool.hpp"

namespace vesk {

// Hashes bodies of a package file on the process's workers while the walk over the file
// goes on. Bodies that lie together within one I/O block are read with one read and hashed
// together, sharing the SIMD lanes; a longer body is hashed a block at a time on several
// workers at once, each block a subtree of its BLAKE3 tree.
class BodyHashing {
 public:
  explicit BodyHashing(int fd);
  BodyHashing(const BodyHashing&) = delete;
  BodyHashing& operator=(const BodyHashing&) = delete;
  // Leaving early stops the hashing not yet begun.
  ~BodyHashing();

  // Takes the body at `place`, which lies within the file's length.
  void add(const BodyPlace& place);

  // Waits for every body: each with its digest, in the order they were added, or how the
  // first of them that could not be hashed failed.
  std::expected<std::vector<PayloadBody>, ReadFailure> finish();

 private:
  void queue_batch();
  void queue_long(PayloadBody& body);
  void hash_batch(std::size_t first, std::size_t count);
  void failed(std::size_t index, ReadFailure failure);

  int fd_;
  // Never moved while tasks write into them: a deque keeps its elements in place.
  std::deque<PayloadBody> bodies_;
  std::size_t batch_first_ = 0;  // the bodies from here on wait to be queued together
  std::mutex mutex_;
  std::optional<std::pair<std::size_t, ReadFailure>> failure_;  // the first, by index
  std::atomic<bool> stopped_{false};
  TaskGroup tasks_;  // last: its tasks end before the rest goes
};

}  // namespace vesk
