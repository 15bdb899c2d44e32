#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "package_format/model/blob_source.hpp"
#include "support/core/io_block.hpp"
#include "support/threads/worker_pool.hpp"

namespace vesk {

// The small blobs that a walk writes out one after another, fetched ahead of it on the
// process's workers: each comes as `get_blob` gives it, the bytes read once and judged by
// their hash (a package file's body that no longer hashes to its digest is a store
// error), so that the walk writes the very bytes that were judged, while the reading and
// hashing of the next ones go on beside its writing. A large blob is not fetched here: its
// copy reads and hashes its blocks ahead by itself (see copy_and_hash).
//
// On the small payload of bench/commands.sh (30,000 files of 1-16 KiB), unpack took
// 1.10 s with each body read, hashed and written in turn, and 0.89 s with them fetched
// here (whole-process medians, paired runs, 8 CPUs).
//
// Blobs are fetched in batches of consecutive entries, a few batches ahead of the one the
// walk takes from; so no more than kAhead batches of at most about kBatchBytes each are
// held at once, whatever the payload.
class BlobsAhead {
 public:
  using Fetched = std::expected<std::optional<Bytes>, BlobStoreError>;

  // One entry of the walk: the blob it writes, and whether that one is fetched ahead.
  struct Entry {
    Digest digest;
    std::uint64_t size = 0;
    bool ahead = false;
  };

  // The largest blob fetched ahead (one I/O block); larger ones are copied by range.
  static constexpr std::uint64_t kLargest = kIoBlock;

  // Over `blobs`, which stays the caller's, for the entries in the walk's order.
  BlobsAhead(const BlobSource& blobs, std::vector<Entry> entries);
  BlobsAhead(const BlobsAhead&) = delete;
  BlobsAhead& operator=(const BlobsAhead&) = delete;

  // The blob of entry `index`, which is fetched ahead; indexes are asked for in increasing
  // order, each once.
  Fetched take(std::size_t index);

  // A batch's entries: so many that one task's cost outweighs queuing it, few enough that
  // the walk soon has the first. On the payload above, two batches ahead did about as well
  // as eight (paired runs: 1.02 the time); eight keep the workers busy where the walk
  // writes faster than one worker reads and hashes, for at most some 10 MiB held.
  static constexpr std::size_t kBatchEntries = 32;
  static constexpr std::uint64_t kBatchBytes = 1024 * 1024;
  static constexpr std::size_t kAhead = 8;

 private:
  struct Batch {
    std::size_t first = 0;
    std::vector<std::optional<Fetched>> fetched;  // by index from `first`; none: not ahead
    TaskGroup fetch;                              // last: its task ends before the rest goes
  };

  void queue_batch();

  const BlobSource& blobs_;
  std::vector<Entry> entries_;
  std::size_t next_ = 0;                        // the first entry in no batch yet
  std::deque<std::unique_ptr<Batch>> batches_;  // last: their tasks end before the rest goes
};

}  // namespace vesk
