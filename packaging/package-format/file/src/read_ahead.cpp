#include "read_ahead.hpp"

#include <algorithm>

#include "support/core/io_block.hpp"
#include "support/fs/read_at.hpp"

namespace vesk {

ReadAhead::ReadAhead(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

ReadAhead::~ReadAhead() {
  for (Slot& slot : slots_) release(slot);
}

std::expected<FileBlock, int> ReadAhead::block_at(std::uint64_t offset) {
  // The walk is done with its block, and with those that end before `offset`.
  if (held_) release(*held_);
  for (Slot& slot : slots_) {
    if (slot.used && slot.start + kIoBlock <= offset) release(slot);
  }
  // A walk that has moved into the block right after the one it held reads in sequence,
  // so the number of blocks read ahead doubles, from one up to kAhead; after a jump
  // nothing is read ahead until the walk moves block by block again.
  const bool step =
      last_start_ && offset >= *last_start_ + kIoBlock && offset < *last_start_ + 2 * kIoBlock;
  depth_ = step ? std::clamp<std::size_t>(depth_ * 2, 1, kAhead) : 0;
  Slot* slot = holding(offset);
  if (slot) {
    // Waits for the worker reading the block; a read no worker has begun runs here
    // instead. A read that was skipped because `expect` had passed the block is made now.
    slot->read.wait();
    if (!slot->done) read_into(*slot);
  } else {
    slot = take_unused();
    if (!slot) {
      // Every slot holds a block read ahead beyond `offset`, which the walk may never
      // reach: none of them is needed before this one, so all are dropped to make room.
      for (Slot& other : slots_) release(other);
      slot = take_unused();
    }
    slot->start = offset;
    read_into(*slot);
  }
  held_ = slot;
  last_start_ = slot->start;
  read_ahead_after(slot->start);
  if (!slot->got) return std::unexpected(slot->got.error().errnum);
  return FileBlock{slot->start, ByteView(slot->buffer).first(*slot->got)};
}

void ReadAhead::expect(std::uint64_t offset) {
  for (Slot& slot : slots_) {
    if (slot.used && &slot != held_ && slot.start + kIoBlock <= offset) slot.wanted = false;
  }
}

ReadAhead::Slot* ReadAhead::holding(std::uint64_t offset) {
  auto it = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& slot) {
    return slot.used && slot.start <= offset && offset < slot.start + kIoBlock;
  });
  return it == slots_.end() ? nullptr : &*it;
}

// Takes a slot that holds no block and readies it for a read, or gives null when every
// slot is in use.
ReadAhead::Slot* ReadAhead::take_unused() {
  auto it = std::find_if(slots_.begin(), slots_.end(), [](const Slot& s) { return !s.used; });
  if (it == slots_.end()) return nullptr;
  it->used = true;
  it->done = false;
  it->wanted = true;
  // Sized here, on the walk's thread, so that running out of memory fails on that thread
  // and not on a worker; a file shorter than a block needs a buffer only as long as itself.
  it->buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kIoBlock, size_)));
  return &*it;
}

// Frees the slot for another block. A worker may still be reading into its buffer, so
// this first waits for that read to end; a read no worker has begun is skipped.
void ReadAhead::release(Slot& slot) {
  if (!slot.used) return;
  slot.wanted = false;
  slot.read.wait();
  slot.used = false;
  if (held_ == &slot) held_ = nullptr;
}

// Reads the slot's block: a whole block, or up to the end of the file where it ends
// within the block. If the file has become shorter since its size was taken, the read
// comes back short, and `got` says how many bytes it read.
void ReadAhead::read_into(Slot& slot) const {
  const auto length =
      static_cast<std::size_t>(std::min<std::uint64_t>(kIoBlock, size_ - slot.start));
  slot.got = read_at_full(fd_, std::span(slot.buffer).first(length), slot.start);
  slot.done = true;
}

// Queues reads of the blocks that follow the one at `start`, as many as the depth says
// and none past the end of the file.
void ReadAhead::read_ahead_after(std::uint64_t start) {
  for (std::size_t step = 1; step <= depth_; ++step) {
    const std::uint64_t next = start + step * kIoBlock;
    if (next >= size_) return;
    if (holding(next)) continue;
    Slot* slot = take_unused();
    if (!slot) return;
    slot->start = next;
    slot->read.run([this, slot] {
      if (slot->wanted) read_into(*slot);
    });
  }
}

}  // namespace vesk
