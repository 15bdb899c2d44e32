#include "file_blocks.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "support/fs/read_at.hpp"

namespace vesk {
namespace {

// A read ahead is usually done within this; waiting longer is left to the scheduler.
constexpr auto kSpin = std::chrono::microseconds(50);

}  // namespace

FileBlocks::FileBlocks(int fd, std::uint64_t size, std::size_t block_size, std::size_t buffers,
                       PassWorkers* readers, FileTree* tree)
    : block_size_(block_size),
      block_count_((size + block_size - 1) / block_size),
      readers_(block_count_ > 2 ? readers : nullptr),
      tree_(tree),
      reading_{fd, size, block_size, std::make_shared<Pool>()} {
  reading_.pool->limit = std::max<std::size_t>(buffers, 1) + 1 + (readers_ ? kMaxAhead : 0);
  // A small file needs no more than its own length.
  reading_.pool->buffer_size = static_cast<std::size_t>(std::min<std::uint64_t>(block_size_, size));
}

FileBlocks::~FileBlocks() {
  for (const auto& ahead : ahead_) ahead->dropped = true;
}

std::expected<const FileBlock*, int> FileBlocks::at(std::uint64_t index) {
  if (current_ && current_->index == index) return current_.get();
  auto held = hold(index);
  if (!held) return std::unexpected(held.error());
  return current_.get();
}

std::unique_ptr<std::uint8_t[]> FileBlocks::take_buffer(bool wait) {
  Pool& pool = *reading_.pool;
  while (true) {
    const int returned = pool.returned.load(std::memory_order_acquire);
    {
      std::lock_guard lock(pool.lock);
      if (!pool.free.empty()) {
        auto buffer = std::move(pool.free.back());
        pool.free.pop_back();
        return buffer;
      }
      if (pool.made < pool.limit) {
        ++pool.made;
        break;
      }
    }
    if (!wait) return nullptr;
    pool.returned.wait(returned, std::memory_order_acquire);
  }
  // Left uninitialised: the read fills what is used, and untouched pages cost nothing.
  return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[pool.buffer_size]);
}

void FileBlocks::give_back(Pool& pool, std::unique_ptr<std::uint8_t[]> buffer) {
  {
    std::lock_guard lock(pool.lock);
    pool.free.push_back(std::move(buffer));
  }
  pool.returned.fetch_add(1, std::memory_order_release);
  pool.returned.notify_all();
}

std::expected<BlockRef, int> FileBlocks::hold(std::uint64_t index) {
  if (current_ && current_->index == index) return current_;
  current_.reset();  // its buffer may be the one the next block needs
  // Stepping on to the next block lets the read-ahead reach further; a jump starts it small.
  lead_ = last_ && index == *last_ + 1 ? std::min(lead_ * 2, kMaxAhead) : 1;
  last_ = index;
  auto block = take_ahead(index);
  if (readers_) read_ahead_of(index);
  if (!block) block = read_here(index, take_buffer(true));
  if (!*block) return std::unexpected(block->error());
  current_ = std::move(**block);
  return current_;
}

std::expected<BlockRef, int> FileBlocks::read_block(const Reading& reading, std::uint64_t index,
                                                    std::unique_ptr<std::uint8_t[]> buffer) {
  auto block = std::make_unique<FileBlock>();
  block->index = index;
  block->start = index * reading.block_size;
  const std::uint64_t left = block->start < reading.size ? reading.size - block->start : 0;
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(reading.block_size, left));
  auto done = read_at_full(reading.fd, std::span(buffer.get(), want), block->start);
  if (!done) {
    give_back(*reading.pool, std::move(buffer));
    return std::unexpected(done.error());
  }
  // Fewer bytes where the file is shorter than it was.
  block->length = *done;
  block->bytes = std::move(buffer);
  std::shared_ptr<Pool> pool = reading.pool;
  return BlockRef(block.release(), [pool](FileBlock* gone) {
    if (gone->bytes) give_back(*pool, std::move(gone->bytes));
    delete gone;
  });
}

std::expected<BlockRef, int> FileBlocks::read_here(std::uint64_t index,
                                                   std::unique_ptr<std::uint8_t[]> buffer) {
  auto block = read_block(reading_, index, std::move(buffer));
  if (!tree_ || !block) return block;
  if (readers_) {
    // Hashed beside the walk rather than on it.
    readers_->post_hash(
        [tree = tree_, ref = *block](std::size_t) { tree->add(ref->index, ref->view()); });
  } else {
    tree_->add(index, (*block)->view());
  }
  return block;
}

std::optional<std::expected<BlockRef, int>> FileBlocks::take_ahead(std::uint64_t index) {
  // Blocks read ahead for a stretch the caller jumped over are let go unread where they
  // can be.
  while (!ahead_.empty() && ahead_.front()->index < index) {
    ahead_.front()->dropped = true;
    ahead_.pop_front();
  }
  if (ahead_.empty() || ahead_.front()->index != index) return std::nullopt;
  std::shared_ptr<Ahead> ahead = std::move(ahead_.front());
  ahead_.pop_front();
  if (!ahead->taken.exchange(true)) return read_here(index, std::move(ahead->buffer));
  wait_for(*ahead);
  return std::move(ahead->result);
}

void FileBlocks::wait_for(Ahead& ahead) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  while (ahead.done.load(std::memory_order_acquire) == 0) {
    for (int i = 0; i < 64; ++i) cpu_relax();
    if (std::chrono::steady_clock::now() >= until) ahead.done.wait(0, std::memory_order_acquire);
  }
}

void FileBlocks::expect(std::uint64_t offset) {
  const std::uint64_t target = block_of(offset);
  if (!readers_ || !last_ || target <= *last_ + 1 || target >= block_count_) return;
  if (!ahead_.empty() && ahead_.front()->index <= target && target <= ahead_.back()->index) {
    return;  // already on its way
  }
  for (const auto& ahead : ahead_) ahead->dropped = true;
  ahead_.clear();
}

void FileBlocks::read_ahead_of(std::uint64_t index) {
  std::uint64_t next = ahead_.empty() ? index + 1 : ahead_.back()->index + 1;
  for (; next <= index + lead_ && next < block_count_; ++next) {
    auto buffer = take_buffer(false);
    if (!buffer) return;  // every buffer is in use: the next step asks again
    auto ahead = std::make_shared<Ahead>();
    ahead->index = next;
    ahead->buffer = std::move(buffer);
    ahead_.push_back(ahead);
    readers_->post_read([reading = reading_, tree = tree_, ahead](std::size_t) {
      if (ahead->taken.exchange(true)) return;  // the caller read it
      std::optional<BlockRef> read;
      if (ahead->dropped) {
        give_back(*reading.pool, std::move(ahead->buffer));
        ahead->result = std::unexpected(ECANCELED);
      } else {
        ahead->result = read_block(reading, ahead->index, std::move(ahead->buffer));
        if (*ahead->result) read = **ahead->result;
      }
      ahead->done.store(1, std::memory_order_release);
      ahead->done.notify_all();
      // Hashed once the walk can go on.
      if (tree && read) tree->add((*read)->index, (*read)->view());
    });
  }
}

}  // namespace vesk
