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
  // Stepping on into the next block lets the reading ahead reach further; after a jump
  // nothing is read ahead until the walk steps on again.
  const bool step =
      last_start_ && offset >= *last_start_ + kIoBlock && offset < *last_start_ + 2 * kIoBlock;
  depth_ = step ? std::clamp<std::size_t>(depth_ * 2, 1, kAhead) : 0;
  Slot* slot = holding(offset);
  if (slot) {
    // Runs the read here if no worker has begun it.
    slot->read.wait();
    if (!slot->done) read_into(*slot);
  } else {
    slot = take_unused();
    if (!slot) {
      // Every slot is on its way to blocks the walk may not reach: none is needed first.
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

// A slot no block is in, now taken; none where every slot is.
ReadAhead::Slot* ReadAhead::take_unused() {
  auto it = std::find_if(slots_.begin(), slots_.end(), [](const Slot& s) { return !s.used; });
  if (it == slots_.end()) return nullptr;
  it->used = true;
  it->done = false;
  it->wanted = true;
  // Sized here, on the walk's thread, so running short of memory fails there; a small
  // file needs no more than its length.
  it->buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kIoBlock, size_)));
  return &*it;
}

// Once its read, if any, has ended.
void ReadAhead::release(Slot& slot) {
  if (!slot.used) return;
  slot.wanted = false;
  slot.read.wait();
  slot.used = false;
  if (held_ == &slot) held_ = nullptr;
}

// Fewer bytes than a block where the file ends, or now ends, within it.
void ReadAhead::read_into(Slot& slot) const {
  const auto length =
      static_cast<std::size_t>(std::min<std::uint64_t>(kIoBlock, size_ - slot.start));
  slot.got = read_at_full(fd_, std::span(slot.buffer).first(length), slot.start);
  slot.done = true;
}

// The blocks right after the one from `start`, as far as the file and the depth go.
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
