#pragma once

#include <cstdint>
#include <optional>

#include "read_ahead.hpp"
#include "support/tar/source.hpp"

namespace vesk {

// A package file read in order by the tar reader, never past the length it had when it
// was opened: headers and small bodies are copied out of the block that holds them, so
// many entries cost one read, and the blocks after it are read ahead on the workers;
// passing over a body moves the position without reading it. A read that comes back short
// is where the file now ends.
class FileSource final : public tar::Source {
 public:
  FileSource(int fd, std::uint64_t size);

  std::expected<std::size_t, tar::TarError> read(std::span<std::uint8_t> out) override;
  std::expected<std::uint64_t, tar::TarError> skip(std::uint64_t count) override;
  std::optional<std::uint64_t> remaining() const override { return size_ - position_; }
  // Reads ahead of what the walk passes over are dropped.
  void will_read(std::uint64_t skip, std::size_t length) override;

  // Bytes of the file consumed so far.
  std::uint64_t position() const { return position_; }

 private:
  // Takes a block that holds the position; false where the file ends there.
  std::expected<bool, tar::TarError> load();

  std::uint64_t size_;
  std::uint64_t position_ = 0;
  ReadAhead blocks_;
  FileBlock block_;
};

}  // namespace vesk
