#include "file_blocks.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vesk {

FileBlocks::FileBlocks(int fd, std::uint64_t size, std::size_t block_size, std::size_t buffers)
    : fd_(fd), size_(size), block_size_(block_size), pool_(std::make_shared<Pool>()) {
  pool_->limit = std::max<std::size_t>(buffers, 1);
}

std::expected<const FileBlock*, int> FileBlocks::at(std::uint64_t index) {
  if (current_ && current_->index == index) return current_.get();
  auto held = hold(index);
  if (!held) return std::unexpected(held.error());
  return current_.get();
}

Bytes FileBlocks::take_buffer() {
  std::unique_lock lock(pool_->mutex);
  while (pool_->free.empty() && pool_->made == pool_->limit) pool_->returned.wait(lock);
  if (!pool_->free.empty()) {
    Bytes buffer = std::move(pool_->free.back());
    pool_->free.pop_back();
    return buffer;
  }
  ++pool_->made;
  lock.unlock();
  // A small file needs no more than its own length.
  return Bytes(static_cast<std::size_t>(std::min<std::uint64_t>(block_size_, size_)));
}

std::expected<BlockRef, int> FileBlocks::hold(std::uint64_t index) {
  if (current_ && current_->index == index) return current_;
  current_.reset();  // its buffer may be the one the next block needs
  auto block = std::make_unique<FileBlock>();
  block->index = index;
  block->start = index * block_size_;
  const std::uint64_t left = block->start < size_ ? size_ - block->start : 0;
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block_size_, left));
  if (want > 0) block->bytes = take_buffer();
  std::size_t done = 0;
  while (done < want) {
    ssize_t got = ::pread(fd_, block->bytes.data() + done, want - done,
                          static_cast<off_t>(block->start + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      std::lock_guard lock(pool_->mutex);
      pool_->free.push_back(std::move(block->bytes));
      pool_->returned.notify_one();
      return std::unexpected(error);
    }
    if (got == 0) break;  // the file is shorter than it was
    done += static_cast<std::size_t>(got);
  }
  block->length = done;
  std::shared_ptr<Pool> pool = pool_;
  current_ = BlockRef(block.release(), [pool](FileBlock* gone) {
    {
      std::lock_guard lock(pool->mutex);
      if (!gone->bytes.empty()) pool->free.push_back(std::move(gone->bytes));
    }
    pool->returned.notify_one();
    delete gone;
  });
  return current_;
}

}  // namespace vesk
