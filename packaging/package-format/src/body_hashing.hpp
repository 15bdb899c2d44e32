#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "file_blocks.hpp"
#include "package_format/digest.hpp"
#include "package_format/package_file.hpp"

namespace vesk {

// A body to hash, and then its digest. Its first and last blocks are held from the pass
// over the file; whole blocks between them, which the pass jumps over, are read by the
// worker that hashes it.
struct BodyJob {
  BodyPlace place;
  BlockRef head;  // the block where the body begins
  BlockRef tail;  // the block where it ends, when that is another
  Digest digest;
  int error = 0;         // a failed read's errno
  bool changed = false;  // the file held fewer bytes than the body needs
};

// Hashes bodies on worker threads while the pass over the file goes on, straight from the
// blocks it has read. Bodies are handed over in batches, so a small body costs no thread
// hand-off of its own; until the bodies together are worth threads, the caller hashes
// them itself.
class BodyHashing {
 public:
  BodyHashing(int fd, FileBlocks& blocks) : fd_(fd), blocks_(blocks) {}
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
  struct Batch {
    std::vector<BodyJob> jobs;
  };

  void flush();
  void start_workers();
  void work();
  void stop(bool abandon);
  void hash_batch(Batch& batch, Bytes& scratch) const;
  void hash_job(BodyJob& job, Bytes& scratch) const;

  int fd_;
  FileBlocks& blocks_;
  std::vector<std::unique_ptr<Batch>> batches_;
  std::unique_ptr<Batch> pending_;
  std::uint64_t pending_bytes_ = 0;
  std::size_t pending_blocks_ = 0;
  std::uint64_t last_held_ = UINT64_MAX;  // the last block a pending body holds
  std::uint64_t handed_bytes_ = 0;
  Bytes scratch_;  // the caller's own, while it hashes

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Batch*> queue_;
  std::size_t busy_ = 0;  // workers hashing a batch
  bool closing_ = false;
  bool abandoned_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace vesk
