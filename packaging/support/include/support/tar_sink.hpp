#pragma once

#include "support/bytes.hpp"
#include "support/error.hpp"

namespace vesk::tar {

// Where a tar writer sends its bytes, in order.
class Sink {
 public:
  virtual ~Sink() = default;
  // Writes all of `bytes` or fails.
  virtual Result<void> write(ByteView bytes) = 0;
};

// Writes to an open file descriptor, which stays the caller's to close. Failures are
// the operating system's error.
class FdSink final : public Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  Result<void> write(ByteView bytes) override;

 private:
  int fd_;
};

// Appends to a byte buffer that outlives the sink.
class BytesSink final : public Sink {
 public:
  explicit BytesSink(Bytes& out) : out_(out) {}
  Result<void> write(ByteView bytes) override {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return {};
  }

 private:
  Bytes& out_;
};

}  // namespace vesk::tar
