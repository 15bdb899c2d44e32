#include "file_source.hpp"

#include <algorithm>
#include <cstring>

#include "support/core/io_block.hpp"
#include "support/fs/read_at.hpp"

namespace vesk {

FileSource::FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

std::expected<bool, tar::TarError> FileSource::load() {
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kIoBlock, size_ - position_));
  block_.resize(want);
  auto got = read_at_full(fd_, block_, position_);
  if (!got) return std::unexpected(tar::TarError::io(got.error()));
  block_.resize(*got);
  block_start_ = position_;
  // The file is shorter than it was: its end is here now.
  if (*got < want) size_ = position_ + *got;
  return *got > 0;
}

std::expected<std::size_t, tar::TarError> FileSource::read(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size() && position_ < size_) {
    const bool held = position_ >= block_start_ && position_ < block_start_ + block_.size();
    if (!held) {
      auto loaded = load();
      if (!loaded) return std::unexpected(loaded.error());
      if (!*loaded) break;
    }
    const auto at = static_cast<std::size_t>(position_ - block_start_);
    const std::size_t n = std::min(out.size() - done, block_.size() - at);
    std::memcpy(out.data() + done, block_.data() + at, n);
    done += n;
    position_ += n;
  }
  return done;
}

std::expected<std::uint64_t, tar::TarError> FileSource::skip(std::uint64_t count) {
  const std::uint64_t moved = std::min(count, size_ - position_);
  position_ += moved;
  return moved;
}

}  // namespace vesk
