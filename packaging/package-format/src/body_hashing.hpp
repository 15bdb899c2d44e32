#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "file_blocks.hpp"
#include "file_tree.hpp"
#include "package_format/digest.hpp"
#include "package_format/package_file.hpp"
#include "pass_workers.hpp"

namespace vesk {

// Hashes bodies on the pass's workers while the walk over the file goes on, straight from
// the blocks it has read. Bodies are handed over in batches, so a small body costs no
// hand-off of its own; until the bodies together are worth threads, the caller hashes them
// itself. A body's first and last blocks are held from the walk; whole blocks between
// them, which the walk jumps over, are read by the worker that hashes it (and handed to
// `tree`, when there is one).
class BodyHashing {
 public:
  BodyHashing(int fd, FileBlocks& blocks, PassWorkers& workers, FileTree* tree,
              std::uint64_t file_size);
  BodyHashing(const BodyHashing&) = delete;
  BodyHashing& operator=(const BodyHashing&) = delete;
  // Leaving early drops the bodies not hashed yet.
  ~BodyHashing();

  // Takes the body at `place`, which lies within the file's length; the error is a
  // failed block read's errno.
  std::expected<void, int> add(const BodyPlace& place);

  // How the first body that could not be hashed failed.
  struct Failure {
    int error = 0;  // a failed read's errno; none: the file held fewer bytes
  };

  // Waits for every body and appends each to `bodies` under its digest, in the order they
  // were added; the first that failed ends it.
  std::optional<Failure> finish(std::vector<PayloadBody>& bodies);

 private:
  struct Job {
    std::size_t slot = 0;  // its place in `results_`
    BlockRef head;         // the block where the body begins
    BlockRef tail;         // the block where it ends, when that is another
  };
  struct Batch {
    std::vector<Job> jobs;
  };

  void flush();
  void hash_batch(Batch& batch, std::size_t worker);
  // The digest of one body; a failure is kept in `failures_`.
  void hash_job(const Job& job, std::size_t worker);
  void fail(std::size_t slot, Failure failure);
  Batch* new_batch();

  int fd_;
  FileBlocks& blocks_;
  PassWorkers& workers_;
  FileTree* tree_;

  // Every body added, its digest filled in by whoever hashes it. Never reallocated while
  // a batch is out: the workers write into it.
  std::vector<PayloadBody> results_;
  std::vector<std::unique_ptr<Batch>> batches_;  // every batch made; reused once hashed
  Batch* pending_ = nullptr;
  std::uint64_t pending_bytes_ = 0;
  std::size_t pending_blocks_ = 0;
  std::uint64_t last_held_ = UINT64_MAX;  // the last block a pending body holds
  std::uint64_t handed_bytes_ = 0;
  bool on_workers_ = false;
  std::vector<std::unique_ptr<std::uint8_t[]>> scratch_;  // one per worker, and the caller's

  std::mutex mutex_;
  std::vector<Batch*> spare_;                              // hashed batches, to be filled again
  std::vector<std::pair<std::size_t, Failure>> failures_;  // by slot
  std::atomic<bool> abandoned_{false};
};

}  // namespace vesk
