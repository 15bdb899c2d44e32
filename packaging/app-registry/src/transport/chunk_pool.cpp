/*
 * Hands out anonymous private page mappings for chunk memory, each owned by one move-only
 * ChunkBuffer that unmaps it on destruction or on move-assignment over it. ChunkPool reuses
 * buffers: take serves requests of at least the chunk size from the spares and gives smaller ones
 * a fresh mapping, and give_back keeps only chunk-sized buffers, up to the limit.
 */
#include "chunk_pool.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace vesk {

ChunkBuffer ChunkBuffer::map(std::size_t size) {
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages, and treats zero as one byte: with 4096-byte pages, 5000 becomes 8192
  // and 0 becomes 4096.
  std::size_t pages = (std::max<std::size_t>(size, 1) + page - 1) / page * page;
  void* data = ::mmap(nullptr, pages, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) return {};
  return {static_cast<std::uint8_t*>(data), pages};
}

ChunkBuffer::ChunkBuffer(ChunkBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

ChunkBuffer& ChunkBuffer::operator=(ChunkBuffer&& other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ChunkBuffer::~ChunkBuffer() {
  if (data_) ::munmap(data_, size_);
}

ChunkBuffer ChunkPool::take(std::size_t size) {
  if (size < chunk_size_ || spares_.empty()) return ChunkBuffer::map(size);
  ChunkBuffer buffer = std::move(spares_.back());
  spares_.pop_back();
  return buffer;
}

void ChunkPool::give_back(ChunkBuffer buffer) {
  if (buffer.bytes().size() == chunk_size_ && spares_.size() < keep_)
    spares_.push_back(std::move(buffer));
}

}  // namespace vesk
