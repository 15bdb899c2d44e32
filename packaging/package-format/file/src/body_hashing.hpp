#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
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
  // Bodies hashed by one task (or, for a long body, by one task per block). A task only
  // ever touches its own batch, which stays where it is while the walk adds more.
  struct Batch {
    std::size_t first = 0;  // index of the first body among all added
    std::vector<PayloadBody> bodies;
  };

  Batch& open_batch();
  void queue_open_batch();
  void queue_long(Batch& batch);
  void hash_batch(Batch& batch);
  void failed(std::size_t index, ReadFailure failure);

  int fd_;
  std::vector<std::unique_ptr<Batch>> batches_;  // queued, in the order added
  std::unique_ptr<Batch> open_;                  // small bodies waiting to be queued together
  std::size_t added_ = 0;
  std::mutex mutex_;
  std::optional<std::pair<std::size_t, ReadFailure>> failure_;  // the first, by index
  std::atomic<bool> stopped_{false};
  TaskGroup tasks_;  // last: its tasks end before the rest goes
};

}  // namespace vesk
