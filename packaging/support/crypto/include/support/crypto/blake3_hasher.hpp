#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "support/core/bytes.hpp"

namespace vesk {

using Blake3Hash = std::array<std::uint8_t, 32>;

// Unkeyed BLAKE3 of data that arrives in pieces.
class Blake3Hasher {
 public:
  Blake3Hasher();
  void update(ByteView data);
  void update(std::string_view text) { update(as_bytes(text)); }
  Blake3Hash finish() const;

 private:
  // Opaque storage for the BLAKE3 hasher state, kept out of this header.
  alignas(16) std::array<std::uint8_t, 1920> state_;
};

Blake3Hash blake3_of(ByteView data);

// A file's hash and the number of bytes hashed.
struct FileBlake3 {
  Blake3Hash hash{};
  std::uint64_t size = 0;
};

// Hashes everything readable from `fd`, streamed through a small buffer; the caller
// keeps the descriptor. An interrupted read fails like any other; the error is its errno.
std::expected<FileBlake3, int> blake3_of_open_file(int fd);

// Hashes the file at `path` (links followed: the caller named it). It is opened without
// blocking and must be a regular file, so a FIFO or a device neither hangs nor feeds
// endless bytes. The error is the errno; EINVAL for what is not a regular file.
std::expected<FileBlake3, int> blake3_of_file(const std::filesystem::path& path);

}  // namespace vesk
