/*
 * Digests the payload bodies of an open package file on worker tasks while the caller goes on
 * walking it. add gathers small bodies into an open batch, queued as one task once a body no
 * longer fits in one I/O block from the batch's start, and gives a body longer than a block a
 * batch of its own, hashed one task per block. finish queues the open batch, waits, then joins the
 * batches in added order.
 */
#include "body_hashing.hpp"

#include "support/core/io_block.hpp"
#include "support/crypto/blake3_each.hpp"
#include "support/crypto/blake3_tree.hpp"

namespace vesk {

BodyHashing::BodyHashing(int fd) : fd_(fd) {}

BodyHashing::~BodyHashing() {
  // Set before the members are destroyed, so a task that starts after this returns without
  // reading.
  stopped_ = true;
}

void BodyHashing::add(const BodyPlace& place) {
  if (place.size > kIoBlock) {
    // Queuing the open batch first keeps batches_ in added order, and the long body's index, taken
    // from added_ by open_batch, comes after every body queued before it.
    queue_open_batch();
    Batch& batch = open_batch();
    batch.bodies.push_back({Digest{}, place});
    ++added_;
    queue_long(batch);
    batches_.push_back(std::move(open_));
    return;
  }
  if (open_) {
    const std::uint64_t start = open_->bodies.front().place.offset;
    // Example: in a batch starting at offset S, a body at S + kIoBlock - 10 of 20 bytes would end
    // 10 bytes past one block from S, so the batch is queued and the body starts a new one.
    if (place.offset < start || place.offset + place.size - start > kIoBlock) {
      queue_open_batch();
    }
  }
  open_batch().bodies.push_back({Digest{}, place});
  ++added_;
}

BodyHashing::Batch& BodyHashing::open_batch() {
  if (!open_) {
    open_ = std::make_unique<Batch>();
    open_->first = added_;
  }
  return *open_;
}

void BodyHashing::queue_open_batch() {
  if (!open_) return;
  Batch& batch = *open_;
  batches_.push_back(std::move(open_));
  tasks_.run([this, &batch] { hash_batch(batch); });
}

void BodyHashing::hash_batch(Batch& batch) {
  if (stopped_) return;
  const BodyPlace& start = batch.bodies.front().place;
  const BodyPlace& last = batch.bodies.back().place;
  const std::uint64_t span = last.offset + last.size - start.offset;
  auto bytes = read_block_here(fd_, start.offset, static_cast<std::size_t>(span));
  // A failed read leaves every digest of the batch unset and is charged to the index of the
  // batch's first body.
  if (!bytes) return failed(batch.first, bytes.error());
  const std::size_t count = batch.bodies.size();
  std::vector<ByteView> inputs(count);
  for (std::size_t i = 0; i < count; ++i) {
    const BodyPlace& place = batch.bodies[i].place;
    inputs[i] = bytes->subspan(static_cast<std::size_t>(place.offset - start.offset),
                               static_cast<std::size_t>(place.size));
  }
  std::vector<Blake3Hash> digests(count);
  blake3_each(inputs, digests);
  for (std::size_t i = 0; i < count; ++i) batch.bodies[i].digest = Digest{digests[i]};
}

void BodyHashing::queue_long(Batch& batch) {
  struct Tree {
    explicit Tree(std::uint64_t size) : tree(size, kIoBlock), left(tree.block_count()) {}
    Blake3Tree tree;
    std::atomic<std::uint64_t> left;  // blocks not yet hashed
  };
  PayloadBody& body = batch.bodies.front();
  auto tree = std::make_shared<Tree>(body.place.size);
  const std::size_t index = batch.first;
  for (std::uint64_t block = 0; block < tree->tree.block_count(); ++block) {
    tasks_.run([this, tree, &body, index, block] {
      if (!stopped_) {
        const auto size = static_cast<std::size_t>(tree->tree.size_of_block(block));
        auto bytes = read_block_here(fd_, body.place.offset + block * kIoBlock, size);
        if (bytes) {
          tree->tree.add(block, *bytes);
        } else {
          failed(index, bytes.error());
        }
      }
      // The last block in joins the tree; a block missing leaves the digest unset, and
      // its failure stands.
      if (--tree->left == 0) {
        if (auto digest = tree->tree.finish()) body.digest = Digest{*digest};
      }
    });
  }
}

// Keeps the failure of the lowest body index rather than the earliest to arrive, so finish reports
// the first failing body in added order.
void BodyHashing::failed(std::size_t index, ReadFailure failure) {
  std::lock_guard lock(mutex_);
  if (!failure_ || index < failure_->first) failure_.emplace(index, failure);
}

std::expected<std::vector<PayloadBody>, ReadFailure> BodyHashing::finish() {
  queue_open_batch();
  tasks_.wait();
  if (failure_) return std::unexpected(failure_->second);
  std::vector<PayloadBody> bodies;
  bodies.reserve(added_);
  for (const auto& batch : batches_) {
    bodies.insert(bodies.end(), batch->bodies.begin(), batch->bodies.end());
  }
  return bodies;
}

}  // namespace vesk
