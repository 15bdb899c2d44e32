#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "support/core/bytes.hpp"
#include "support/tar/error.hpp"

namespace vesk::tar {

// Where a tar reader takes its bytes from, in order.
class Source {
 public:
  virtual ~Source() = default;

  // Fills `out` from the input; fewer bytes only at the end of the input (none there).
  virtual std::expected<std::size_t, TarError> read(std::span<std::uint8_t> out) = 0;

  // Passes over up to `count` bytes; fewer only at the end of the input.
  virtual std::expected<std::uint64_t, TarError> skip(std::uint64_t count);

  // How many bytes are left, when the source knows; readers use it to size buffers.
  virtual std::optional<std::uint64_t> remaining() const { return std::nullopt; }

  // The reader will read `length` bytes once it has passed over the next `skip`: a source
  // that holds them in memory may start bringing them into the CPU's cache.
  virtual void will_read(std::uint64_t /*skip*/, std::size_t /*length*/) {}
};

// Bytes in memory, which must outlive the source.
class ByteSource final : public Source {
 public:
  explicit ByteSource(ByteView bytes) : bytes_(bytes) {}
  std::expected<std::size_t, TarError> read(std::span<std::uint8_t> out) override;
  std::expected<std::uint64_t, TarError> skip(std::uint64_t count) override;
  std::optional<std::uint64_t> remaining() const override { return bytes_.size() - pos_; }

 private:
  ByteView bytes_;
  std::size_t pos_ = 0;
};

// An open file descriptor, read sequentially from its current position; it stays the
// caller's to close. Works on pipes as well as files. Failures are TarError::Kind::Io.
class FdSource final : public Source {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  std::expected<std::size_t, TarError> read(std::span<std::uint8_t> out) override;
  // For a regular file, the bytes between the read position and its end, so a body
  // that is really there can be read into one buffer of its size; none for a pipe.
  std::optional<std::uint64_t> remaining() const override;

 private:
  int fd_;
};

}  // namespace vesk::tar
