#include "body_hashing.hpp"

#include <algorithm>

#include "support/crypto/blake3_each.hpp"
#include "support/fs/read_at.hpp"

namespace vesk {
namespace {

// A batch is handed over once it holds this many body bytes, blocks or bodies, so that
// the blocks it holds stay few and its bodies fit the room made for them.
constexpr std::uint64_t kBatchBytes = 512 * 1024;
constexpr std::size_t kBatchBlocks = 6;
constexpr std::size_t kBatchJobs = 64;
// About what one thread hashes in the time it takes to start a few more.
constexpr std::uint64_t kWorthThreads = 1 << 20;
// Room for this many bodies is set aside at first (address space only: pages are touched
// as bodies come), and doubled when the file holds more.
constexpr std::size_t kFirstResults = 1 << 16;

}  // namespace

BodyHashing::BodyHashing(int fd, FileBlocks& blocks, PassWorkers& workers, FileTree* tree,
                         std::uint64_t file_size)
    : fd_(fd), blocks_(blocks), workers_(workers), tree_(tree), scratch_(workers.count() + 1) {
  // An entry takes a header block at least.
  results_.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(file_size / 512 + 1, kFirstResults)));
}

BodyHashing::~BodyHashing() {
  abandoned_ = true;
  if (pending_) pending_->jobs.clear();  // its blocks go back to the pool
  workers_.drain();
}

BodyHashing::Batch* BodyHashing::new_batch() {
  {
    std::lock_guard lock(mutex_);
    if (!spare_.empty()) {
      Batch* batch = spare_.back();
      spare_.pop_back();
      return batch;
    }
  }
  Batch* batch = batches_.emplace_back(std::make_unique<Batch>()).get();
  batch->jobs.reserve(kBatchJobs);
  return batch;
}

std::expected<void, int> BodyHashing::add(const BodyPlace& place) {
  if (results_.size() == results_.capacity()) {
    workers_.drain();  // nothing writes into the results while they move
    results_.reserve(results_.capacity() * 2);
  }
  if (!pending_) pending_ = new_batch();
  Job job;
  job.slot = results_.size();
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
  results_.push_back({Digest{}, place});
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
  Batch* batch = std::exchange(pending_, nullptr);
  on_workers_ = on_workers_ || handed_bytes_ >= kWorthThreads;
  if (on_workers_) {
    workers_.post_hash([this, batch](std::size_t worker) { hash_batch(*batch, worker); });
  } else {
    hash_batch(*batch, workers_.count());
  }
}

void BodyHashing::hash_batch(Batch& batch, std::size_t worker) {
  if (!abandoned_.load(std::memory_order_relaxed)) {
    // Bodies that lie in one block are hashed together, sharing the SIMD lanes; the others
    // one at a time.
    std::vector<ByteView> whole;
    std::vector<std::size_t> slots;
    for (const Job& job : batch.jobs) {
      const BodyPlace place = results_[job.slot].place;
      const FileBlock* block = job.head.get();
      const bool in_block =
          !job.tail && (!block || place.offset + place.size <= block->start + block->length);
      if (!in_block) {
        hash_job(job, worker);
        continue;
      }
      whole.push_back(
          block ? block->view().subspan(static_cast<std::size_t>(place.offset - block->start),
                                        static_cast<std::size_t>(place.size))
                : ByteView());
      slots.push_back(job.slot);
    }
    std::vector<Blake3Hash> digests(whole.size());
    blake3_each(whole, digests);
    for (std::size_t i = 0; i < slots.size(); ++i) results_[slots[i]].digest = Digest{digests[i]};
  }
  batch.jobs.clear();  // the blocks go back to the pool
  std::lock_guard lock(mutex_);
  spare_.push_back(&batch);
}

void BodyHashing::fail(std::size_t slot, Failure failure) {
  std::lock_guard lock(mutex_);
  failures_.emplace_back(slot, failure);
}

void BodyHashing::hash_job(const Job& job, std::size_t worker) {
  const BodyPlace place = results_[job.slot].place;
  const std::size_t block_size = blocks_.block_size();
  Hasher hasher;
  const std::uint64_t end = place.offset + place.size;
  // The part of `block` from `from` up to `to`, which it must hold.
  auto take = [&](const FileBlock& block, std::uint64_t from, std::uint64_t to) {
    if (to - block.start > block.length) return false;
    hasher.update(block.view().subspan(static_cast<std::size_t>(from - block.start),
                                       static_cast<std::size_t>(to - from)));
    return true;
  };
  if (job.head) {
    const std::uint64_t head_end = std::min(end, job.head->start + block_size);
    if (!take(*job.head, place.offset, head_end)) return fail(job.slot, {});
    // The whole blocks between, read here a block at a time.
    const std::uint64_t middle_end = job.tail ? job.tail->start : end;
    auto& scratch = scratch_[worker];
    if (head_end < middle_end && !scratch) scratch.reset(new std::uint8_t[block_size]);
    for (std::uint64_t at = head_end; at < middle_end; at += block_size) {
      std::span<std::uint8_t> piece(scratch.get(), block_size);
      auto got = read_at_full(fd_, piece, at);
      if (!got) return fail(job.slot, {got.error()});
      if (*got != piece.size()) return fail(job.slot, {});
      hasher.update(piece);
      if (tree_) tree_->add(blocks_.block_of(at), piece);
    }
    if (job.tail && !take(*job.tail, job.tail->start, end)) return fail(job.slot, {});
  }
  results_[job.slot].digest = hasher.finish();
}

std::optional<BodyHashing::Failure> BodyHashing::finish(std::vector<PayloadBody>& bodies) {
  flush();
  workers_.drain();
  if (!failures_.empty()) {
    return std::min_element(failures_.begin(), failures_.end(),
                            [](const auto& a, const auto& b) { return a.first < b.first; })
        ->second;
  }
  if (bodies.empty()) {
    bodies = std::move(results_);
  } else {
    bodies.insert(bodies.end(), results_.begin(), results_.end());
  }
  results_.clear();
  return std::nullopt;
}

}  // namespace vesk
