/*
 * Serves the tar reader's sequential reads from the block that holds the position: read copies out
 * of the held block and loads the block at the position through ReadAhead once the position leaves
 * it; skip only moves the position; will_read tells ReadAhead where the next read will land.
 */
#include "file_source.hpp"

#include <algorithm>
#include <cstring>

#include "support/core/io_block.hpp"

namespace vesk {

FileSource::FileSource(int fd, std::uint64_t size) : size_(size), blocks_(fd, size) {}

std::expected<bool, tar::TarError> FileSource::load() {
  auto block = blocks_.block_at(position_);
  if (!block) return std::unexpected(tar::TarError::io(block.error()));
  block_ = *block;
  // The file is shorter than it was: its end is here now, or, where it ends before the
  // position, at the position.
  const std::uint64_t end = block_.start + block_.bytes.size();
  if (end < std::min(size_, block_.start + kIoBlock)) size_ = std::max(end, position_);
  return position_ < end;
}

std::expected<std::size_t, tar::TarError> FileSource::read(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  // size_ can shrink inside load, so the loop also ends at the file's current end; a load that
  // finds the file ending at the position stops it early.
  while (done < out.size() && position_ < size_) {
    const bool held = position_ >= block_.start && position_ - block_.start < block_.bytes.size();
    if (!held) {
      auto loaded = load();
      if (!loaded) return std::unexpected(loaded.error());
      if (!*loaded) break;
    }
    const auto at = static_cast<std::size_t>(position_ - block_.start);
    const std::size_t n = std::min(out.size() - done, block_.bytes.size() - at);
    std::memcpy(out.data() + done, block_.bytes.data() + at, n);
    done += n;
    position_ += n;
  }
  return done;
}

std::expected<std::uint64_t, tar::TarError> FileSource::skip(std::uint64_t count) {
  // Clamped to size_: skipping past the end stops there, and the count returned is what was
  // actually moved.
  const std::uint64_t moved = std::min(count, size_ - position_);
  position_ += moved;
  return moved;
}

void FileSource::will_read(std::uint64_t skip, std::size_t /*length*/) {
  // The length is not used; only the position after the skip, clamped to size_, goes to ReadAhead.
  blocks_.expect(position_ + std::min(skip, size_ - position_));
}

}  // namespace vesk
