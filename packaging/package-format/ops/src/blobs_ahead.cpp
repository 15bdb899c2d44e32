#include "blobs_ahead.hpp"

namespace vesk {

BlobsAhead::BlobsAhead(const BlobSource& blobs, std::vector<Entry> entries)
    : blobs_(blobs), entries_(std::move(entries)) {
  while (batches_.size() < kAhead && next_ < entries_.size()) queue_batch();
}

// The entries from `next_` on, up to kBatchEntries of them or about kBatchBytes of blobs
// fetched ahead, in one task.
void BlobsAhead::queue_batch() {
  auto batch = std::make_unique<Batch>();
  batch->first = next_;
  std::uint64_t bytes = 0;
  while (next_ < entries_.size() && next_ - batch->first < kBatchEntries && bytes < kBatchBytes) {
    if (entries_[next_].ahead) bytes += entries_[next_].size;
    ++next_;
  }
  batch->fetched.resize(next_ - batch->first);
  Batch& queued = *batch;
  queued.fetch.run([this, &queued] {
    for (std::size_t i = 0; i < queued.fetched.size(); ++i) {
      const Entry& entry = entries_[queued.first + i];
      if (entry.ahead) queued.fetched[i].emplace(blobs_.get_blob(entry.digest));
    }
  });
  batches_.push_back(std::move(batch));
}

BlobsAhead::Fetched BlobsAhead::take(std::size_t index) {
  // Batches the walk has passed go; each waits for its task as it goes.
  while (!batches_.empty() && batches_.front()->first + batches_.front()->fetched.size() <= index) {
    batches_.pop_front();
  }
  while (batches_.size() < kAhead && next_ < entries_.size()) queue_batch();
  Batch& batch = *batches_.front();
  batch.fetch.wait();
  return std::move(*batch.fetched[index - batch.first]);
}

}  // namespace vesk
