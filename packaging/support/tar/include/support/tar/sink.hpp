#pragma once

#include <cstdint>
#include <span>

#include "support/core/bytes.hpp"
#include "support/core/error.hpp"

namespace vesk::tar {

// Where a tar writer sends its bytes, in order.
class Sink {
 public:
  virtual ~Sink() = default;
  // Writes all of `bytes` or fails.
  virtual Result<void> write(ByteView bytes) = 0;
  // Writes `size` bytes of the file `in` from `offset`; returns how many it found there,
  // fewer only when `in` ends first. By default through a buffer.
  virtual Result<std::uint64_t> write_from(int in, std::uint64_t offset, std::uint64_t size);
  // Hands on whatever the sink still holds; the archive's end calls it.
  virtual Result<void> flush() { return {}; }
  // How far the output got: the bytes from the sink's start that it has handed on, not
  // those it still holds. After a failure, the bytes that the failure kept from the output
  // begin here, so that a writer can name the entry they belong to. A sink that passes
  // each call straight on may count a failed `write` from the start of the call: its bytes
  // are one piece of one entry. Not a failed `write_from`, which may copy many entries.
  virtual std::uint64_t reached() const = 0;
};

// Writes to an open file descriptor, which stays the caller's to close. Failures are
// the operating system's error. After a failed copy from a file, what it reached counts
// the bytes that the copy got out, where the descriptor has an offset to tell them.
class FdSink final : public Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  Result<void> write(ByteView bytes) override;
  // Inside the kernel where the system can.
  Result<std::uint64_t> write_from(int in, std::uint64_t offset, std::uint64_t size) override;
  std::uint64_t reached() const override { return reached_; }

 private:
  int fd_;
  std::uint64_t reached_ = 0;
};

// Writes to a new file from its start, like FdSink, and asks the system to start writing
// each completed stretch of `stretch` bytes to disk at once, so that flushing the file at
// the end has little left to wait for. Small writes (headers, padding, small bodies) are
// gathered in a buffer and written together, and small bodies copied from a file are read
// ahead in one window, so an archive of many small entries costs few system calls. A
// descriptor copied from must stay open on the same file while the sink is in use. After
// a failure, what it reached is where the file stopped, a short write's bytes counted.
class WritebackFdSink final : public Sink {
 public:
  explicit WritebackFdSink(int fd, std::uint64_t stretch = std::uint64_t{16} << 20)
      : out_(fd), fd_(fd), stretch_(stretch) {}
  Result<void> write(ByteView bytes) override;
  Result<std::uint64_t> write_from(int in, std::uint64_t offset, std::uint64_t size) override;
  Result<void> flush() override;
  std::uint64_t reached() const override { return written_; }

 private:
  void start_writeback();
  Result<void> write_through(ByteView bytes);
  std::unexpected<Error> stopped(Error error);
  // Fills `out` from `in` at `offset` through a window read ahead of it; returns the bytes
  // found, fewer only where `in` ends.
  Result<std::size_t> read_ahead(int in, std::uint64_t offset, std::span<std::uint8_t> out);

  FdSink out_;
  int fd_;
  std::uint64_t stretch_;
  std::uint64_t written_ = 0;
  std::uint64_t started_ = 0;  // bytes whose writeback has been started
  Bytes pending_;              // gathered small writes, not yet written
  Bytes ahead_;                // bytes of `ahead_fd_` from `ahead_at_`, read ahead
  int ahead_fd_ = -1;
  std::uint64_t ahead_at_ = 0;
};

// Appends to a byte buffer that outlives the sink.
class BytesSink final : public Sink {
 public:
  explicit BytesSink(Bytes& out) : out_(out) {}
  Result<void> write(ByteView bytes) override {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    reached_ += bytes.size();
    return {};
  }
  std::uint64_t reached() const override { return reached_; }

 private:
  Bytes& out_;
  std::uint64_t reached_ = 0;
};

}  // namespace vesk::tar
