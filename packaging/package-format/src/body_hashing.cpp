#include "body_hashing.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "package_format/parallel_hash.hpp"

namespace vesk {
namespace {

// A batch is handed over once it holds this many body bytes, blocks or bodies, so that
// the blocks it holds stay few and its bodies fit the room made for them.
constexpr std::uint64_t kBatchBytes = 256 * 1024;
constexpr std::size_t kBatchBlocks = 4;
constexpr std::size_t kBatchJobs = 64;
// About what one thread hashes in the time it takes to start a few more.
constexpr std::uint64_t kWorthThreads = 1 << 20;

}  // namespace

BodyHashing::~BodyHashing() {
  stop(true);
}

std::expected<void, int> BodyHashing::add(const BodyPlace& place) {
  if (!pending_) {
    pending_ = std::make_unique<Batch>();
    pending_->jobs.reserve(kBatchJobs);
  }
  BodyJob job;
  job.place = place;
  if (place.size > 0) {
    const std::uint64_t first = blocks_.block_of(place.offset);
    const std::uint64_t last = blocks_.block_of(place.offset + place.size - 1);
    auto head = blocks_.hold(first);
    if (!head) return std::unexpected(head.error());
    job.head = std::move(*head);
    if (last != first) {
      auto tail = blocks_.hold(last);
      if (!tail) return std::unexpected(tail.error());
      job.tail = std::move(*tail);
    }
    pending_blocks_ += (first != last_held_) + (last != first);
    last_held_ = last;
  }
  pending_bytes_ += place.size;
  pending_->jobs.push_back(std::move(job));
  if (pending_bytes_ >= kBatchBytes || pending_blocks_ >= kBatchBlocks ||
      pending_->jobs.size() == kBatchJobs) {
    flush();
  }
  return {};
}

void BodyHashing::flush() {
  if (!pending_) return;
  handed_bytes_ += pending_bytes_;
  pending_bytes_ = 0;
  pending_blocks_ = 0;
  last_held_ = UINT64_MAX;
  Batch& batch = *batches_.emplace_back(std::move(pending_));
  if (workers_.empty() && handed_bytes_ >= kWorthThreads) start_workers();
  if (workers_.empty()) {
    if (scratch_.empty()) scratch_.resize(blocks_.block_size());
    hash_batch(batch, scratch_);
    return;
  }
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(&batch);
    // A worker that is hashing takes the next batch when it is done; one more is woken only
    // when the batches waiting outnumber those workers, so a steady stream of small batches
    // keeps a few workers busy instead of waking each in turn.
    wake = queue_.size() > busy_;
  }
  if (wake) ready_.notify_one();
}

void BodyHashing::start_workers() {
  // One CPU stays with the pass, which feeds them all.
  const std::size_t count = std::max<std::size_t>(parallel_worker_limit() - 1, 1);
  workers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
}

void BodyHashing::work() {
  Bytes scratch;
  bool hashed = false;
  while (true) {
    Batch* batch = nullptr;
    bool drop = false;
    {
      std::unique_lock lock(mutex_);
      if (hashed) --busy_;
      ready_.wait(lock, [&] { return !queue_.empty() || closing_; });
      if (queue_.empty()) return;
      batch = queue_.front();
      queue_.pop_front();
      drop = abandoned_;
      ++busy_;
      hashed = true;
    }
    if (drop) {
      for (BodyJob& job : batch->jobs) job.head.reset(), job.tail.reset();
      continue;
    }
    if (scratch.empty()) scratch.resize(blocks_.block_size());
    hash_batch(*batch, scratch);
  }
}

void BodyHashing::stop(bool abandon) {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    abandoned_ = abandoned_ || abandon;
  }
  ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

std::optional<BodyHashing::Failure> BodyHashing::finish(std::vector<PayloadBody>& bodies) {
  flush();
  stop(false);
  std::size_t count = 0;
  for (const auto& batch : batches_) count += batch->jobs.size();
  bodies.reserve(bodies.size() + count);
  for (const auto& batch : batches_) {
    for (const BodyJob& job : batch->jobs) {
      if (job.error != 0 || job.changed) return Failure{job.error};
      bodies.push_back({job.digest, job.place});
    }
  }
  return std::nullopt;
}

void BodyHashing::hash_batch(Batch& batch, Bytes& scratch) const {
  for (BodyJob& job : batch.jobs) {
    hash_job(job, scratch);
    job.head.reset();  // its buffer can take the next block
    job.tail.reset();
  }
}

void BodyHashing::hash_job(BodyJob& job, Bytes& scratch) const {
  Hasher hasher;
  const std::uint64_t end = job.place.offset + job.place.size;
  // The part of `block` from `from` up to `to`, which it must hold.
  auto take = [&](const FileBlock& block, std::uint64_t from, std::uint64_t to) {
    if (to - block.start > block.length) return false;
    hasher.update(block.view().subspan(static_cast<std::size_t>(from - block.start),
                                       static_cast<std::size_t>(to - from)));
    return true;
  };
  if (job.head) {
    const std::uint64_t head_end = std::min(end, job.head->start + blocks_.block_size());
    if (!take(*job.head, job.place.offset, head_end)) {
      job.changed = true;
      return;
    }
    const std::uint64_t middle_end = job.tail ? job.tail->start : end;
    for (std::uint64_t at = head_end; at < middle_end;) {
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(middle_end - at, scratch.size()));
      ssize_t got = ::pread(fd_, scratch.data(), want, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        job.error = errno;
        return;
      }
      if (got == 0) {
        job.changed = true;
        return;
      }
      hasher.update(ByteView(scratch).first(static_cast<std::size_t>(got)));
      at += static_cast<std::uint64_t>(got);
    }
    if (job.tail && !take(*job.tail, job.tail->start, end)) {
      job.changed = true;
      return;
    }
  }
  job.digest = hasher.finish();
}

}  // namespace vesk
