#include "body_hashing.hpp"

#include <memory>

#include "support/core/io_block.hpp"
#include "support/crypto/blake3_each.hpp"
#include "support/crypto/blake3_tree.hpp"

namespace vesk {

BodyHashing::BodyHashing(int fd) : fd_(fd) {}

BodyHashing::~BodyHashing() {
  stopped_ = true;
}

void BodyHashing::add(const BodyPlace& place) {
  if (place.size > kIoBlock) {
    queue_batch();
    bodies_.push_back({Digest{}, place});
    queue_long(bodies_.back());
    batch_first_ = bodies_.size();
    return;
  }
  if (batch_first_ < bodies_.size()) {
    const std::uint64_t start = bodies_[batch_first_].place.offset;
    if (place.offset < start || place.offset + place.size - start > kIoBlock) queue_batch();
  }
  bodies_.push_back({Digest{}, place});
}

void BodyHashing::queue_batch() {
  const std::size_t first = batch_first_;
  const std::size_t count = bodies_.size() - first;
  batch_first_ = bodies_.size();
  if (count > 0) tasks_.run([this, first, count] { hash_batch(first, count); });
}

void BodyHashing::hash_batch(std::size_t first, std::size_t count) {
  if (stopped_) return;
  const BodyPlace& start = bodies_[first].place;
  const BodyPlace& last = bodies_[first + count - 1].place;
  const std::uint64_t span = last.offset + last.size - start.offset;
  auto bytes = read_block_here(fd_, start.offset, static_cast<std::size_t>(span));
  if (!bytes) return failed(first, bytes.error());
  std::vector<ByteView> inputs(count);
  for (std::size_t i = 0; i < count; ++i) {
    const BodyPlace& place = bodies_[first + i].place;
    inputs[i] = bytes->subspan(static_cast<std::size_t>(place.offset - start.offset),
                               static_cast<std::size_t>(place.size));
  }
  std::vector<Blake3Hash> digests(count);
  blake3_each(inputs, digests);
  for (std::size_t i = 0; i < count; ++i) bodies_[first + i].digest = Digest{digests[i]};
}

void BodyHashing::queue_long(PayloadBody& body) {
  struct Tree {
    explicit Tree(std::uint64_t size) : tree(size, kIoBlock), left(tree.block_count()) {}
    Blake3Tree tree;
    std::atomic<std::uint64_t> left;  // blocks not yet hashed
  };
  auto tree = std::make_shared<Tree>(body.place.size);
  const std::size_t index = bodies_.size() - 1;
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

void BodyHashing::failed(std::size_t index, ReadFailure failure) {
  std::lock_guard lock(mutex_);
  if (!failure_ || index < failure_->first) failure_.emplace(index, failure);
}

std::expected<std::vector<PayloadBody>, ReadFailure> BodyHashing::finish() {
  queue_batch();
  tasks_.wait();
  if (failure_) return std::unexpected(failure_->second);
  return std::vector<PayloadBody>(bodies_.begin(), bodies_.end());
}

}  // namespace vesk
