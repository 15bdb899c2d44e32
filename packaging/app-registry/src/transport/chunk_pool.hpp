#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vesk {

// The memory of one chunk of a blob reply, mapped from the system on its own and given
// back to it when released. Chunks come and go at the pace of the peers'
// acknowledgements; taken from the heap, their holes between the connections' small
// allocations kept the process at its peak size long after the chunks had gone.
class ChunkBuffer {
 public:
  ChunkBuffer() = default;
  // At least `size` bytes, in whole pages; an empty buffer when the system has no memory
  // to give.
  static ChunkBuffer map(std::size_t size);

  ChunkBuffer(ChunkBuffer&& other) noexcept;
  ChunkBuffer& operator=(ChunkBuffer&& other) noexcept;
  ~ChunkBuffer();

  explicit operator bool() const { return data_ != nullptr; }
  // All of the mapping, which may be a little more than was asked for.
  std::span<std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  ChunkBuffer(std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Chunk buffers given back once the peer has acknowledged them, kept for the next read:
// a fresh mapping costs a page fault per 4 KiB, which slowed a fast transfer by a tenth.
// The pool keeps at most `keep` buffers for all the streams of an endpoint, so no peer
// can grow it; every stream of one endpoint uses it from the endpoint's one thread.
class ChunkPool {
 public:
  ChunkPool(std::size_t chunk_size, std::size_t keep) : chunk_size_(chunk_size), keep_(keep) {}

  // A buffer of at least `size` bytes (at most the chunk size): a kept one when a whole
  // chunk is asked for, else a fresh mapping of whole pages, so that a read bounded by a
  // small credit holds little. An empty one when the system has no memory to give.
  ChunkBuffer take(std::size_t size);
  // Keeps a buffer of the chunk size while there is room; lets go of any other.
  void give_back(ChunkBuffer buffer);

 private:
  std::size_t chunk_size_;
  std::size_t keep_;
  std::vector<ChunkBuffer> spares_;
};

}  // namespace vesk
