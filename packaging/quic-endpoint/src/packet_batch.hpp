#pragma once

#include <ngtcp2/ngtcp2.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/core/bytes.hpp"

namespace vesk::quic {

// Packets gathered for one send: one path, one size, only the last may be shorter,
// so the kernel can split them again (UDP segmentation offload).
class PacketBatch {
 public:
  explicit PacketBatch(std::vector<std::uint8_t>& buffer) : buffer_(buffer) {
    ngtcp2_path_storage_zero(&path_);
  }

  // Where the next packet is written; room for one more full packet.
  std::uint8_t* slot() { return buffer_.data() + used_; }
  bool empty() const { return count_ == 0; }
  const ngtcp2_path& path() const { return path_.path; }
  ByteView bytes() const { return {buffer_.data(), used_}; }
  std::size_t segment() const { return segment_; }

  // Whether the packet just written at slot() can go with the others.
  bool fits(const ngtcp2_path& path, std::size_t size) const {
    return count_ == 0 || (size <= segment_ && ngtcp2_path_eq(&path_.path, &path));
  }

  void add(const ngtcp2_path& path, std::size_t size) {
    if (count_ == 0) {
      ngtcp2_path_copy(&path_.path, &path);
      segment_ = size;
    }
    used_ += size;
    last_ = size;
    ++count_;
  }

  // A packet shorter than the first closes the batch.
  bool ended() const { return count_ > 0 && last_ < segment_; }

  // Starts over with the packet just written at slot() as the first.
  void restart_with(const ngtcp2_path& path, std::size_t size) {
    std::memmove(buffer_.data(), slot(), size);
    clear();
    add(path, size);
  }

  void clear() {
    used_ = 0;
    count_ = 0;
  }

 private:
  std::vector<std::uint8_t>& buffer_;
  ngtcp2_path_storage path_;
  std::size_t used_ = 0;
  std::size_t count_ = 0;
  std::size_t segment_ = 0;
  std::size_t last_ = 0;
};

}  // namespace vesk::quic
