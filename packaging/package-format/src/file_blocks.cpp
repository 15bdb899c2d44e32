#include "file_blocks.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/fs/read_at.hpp"

namespace vesk {

FileBlocks::FileBlocks(int fd, std::uint64_t size, std::size_t block_size, std::size_t buffers,
                       bool read_ahead)
    : fd_(fd), size_(size), block_size_(block_size), pool_(std::make_shared<Pool>()) {
  pool_->limit = std::max<std::size_t>(buffers, 1);
  if (read_ahead && size_ / 2 > block_size_) {
    ++pool_->limit;  // the block read ahead
    reader_ = std::thread([this] { this->read_ahead(); });
  }
}

FileBlocks::~FileBlocks() {
  if (!reader_.joinable()) return;
  {
    std::lock_guard lock(pool_->mutex);
    pool_->closing = true;
  }
  pool_->returned.notify_all();
  ahead_.changed.notify_all();
  reader_.join();
  ahead_.block.reset();
}

std::expected<const FileBlock*, int> FileBlocks::at(std::uint64_t index) {
  if (current_ && current_->index == index) return current_.get();
  auto held = hold(index);
  if (!held) return std::unexpected(held.error());
  return current_.get();
}

std::optional<Bytes> FileBlocks::take_buffer() {
  std::unique_lock lock(pool_->mutex);
  pool_->returned.wait(
      lock, [&] { return !pool_->free.empty() || pool_->made < pool_->limit || pool_->closing; });
  if (!pool_->free.empty()) {
    Bytes buffer = std::move(pool_->free.back());
    pool_->free.pop_back();
    return buffer;
  }
  if (pool_->closing) return std::nullopt;
  ++pool_->made;
  lock.unlock();
  // A small file needs no more than its own length.
  return Bytes(static_cast<std::size_t>(std::min<std::uint64_t>(block_size_, size_)));
}

std::expected<BlockRef, int> FileBlocks::hold(std::uint64_t index) {
  if (current_ && current_->index == index) return current_;
  current_.reset();  // its buffer may be the one the next block needs
  auto ahead = take_ahead(index);
  auto block = ahead ? std::move(*ahead) : read_block(index);
  if (!block) return std::unexpected(block.error());
  current_ = std::move(*block);
  return current_;
}

std::expected<BlockRef, int> FileBlocks::read_block(std::uint64_t index) {
  auto block = std::make_unique<FileBlock>();
  block->index = index;
  block->start = index * block_size_;
  const std::uint64_t left = block->start < size_ ? size_ - block->start : 0;
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block_size_, left));
  if (want > 0) {
    auto buffer = take_buffer();
    if (!buffer) return std::unexpected(ECANCELED);
    block->bytes = std::move(*buffer);
  }
  auto done = read_at_full(fd_, std::span(block->bytes.data(), want), block->start);
  if (!done) {
    give_back(*pool_, std::move(block->bytes));
    return std::unexpected(done.error());
  }
  // Fewer bytes where the file is shorter than it was.
  block->length = *done;
  std::shared_ptr<Pool> pool = pool_;
  return BlockRef(block.release(), [pool](FileBlock* gone) {
    if (!gone->bytes.empty()) give_back(*pool, std::move(gone->bytes));
    delete gone;
  });
}

void FileBlocks::give_back(Pool& pool, Bytes buffer) {
  {
    std::lock_guard lock(pool.mutex);
    pool.free.push_back(std::move(buffer));
  }
  pool.returned.notify_all();
}

std::optional<std::expected<BlockRef, int>> FileBlocks::take_ahead(std::uint64_t index) {
  if (!reader_.joinable()) return std::nullopt;
  std::optional<std::expected<BlockRef, int>> found;
  BlockRef passed;  // read ahead for a block the caller went past; let go outside the lock
  {
    std::unique_lock lock(pool_->mutex);
    // A read under way is the block asked for, or holds a buffer that may be needed back.
    ahead_.changed.wait(lock, [&] { return !ahead_.reading; });
    if (ahead_.done == index) {
      if (ahead_.error != 0) {
        found = std::unexpected(ahead_.error);
      } else {
        found = std::move(ahead_.block);
      }
    }
    passed = std::move(ahead_.block);
    ahead_.done.reset();
    ahead_.error = 0;
    const std::uint64_t next = index + 1;
    ahead_.wanted.reset();
    if (next < (size_ + block_size_ - 1) / block_size_) ahead_.wanted = next;
  }
  ahead_.changed.notify_all();
  return found;
}

void FileBlocks::read_ahead() {
  while (true) {
    std::uint64_t index = 0;
    {
      std::unique_lock lock(pool_->mutex);
      ahead_.changed.wait(lock, [&] { return pool_->closing || ahead_.wanted; });
      if (pool_->closing) return;
      index = *ahead_.wanted;
      ahead_.wanted.reset();
      ahead_.reading = index;
    }
    auto block = read_block(index);
    {
      std::lock_guard lock(pool_->mutex);
      ahead_.reading.reset();
      ahead_.done = index;
      if (block) {
        ahead_.block = std::move(*block);
      } else {
        ahead_.error = block.error();
      }
    }
    ahead_.changed.notify_all();
  }
}

}  // namespace vesk
