#pragma once

#include <string>
#include <string_view>

#include "support/core/writer.hpp"
#include "support/fs/fs_error.hpp"

namespace vesk {

// Process start-up, before anything is printed: opens "/dev/null" on any of the
// descriptors 0, 1 and 2 that is closed, so that no file the program opens later lands
// on a standard descriptor, and ignores SIGPIPE and SIGXFSZ, so that a write to a closed
// pipe fails with EPIPE, and a write past the file size limit (RLIMIT_FSIZE) with EFBIG,
// instead of killing the process silently and leaving its temporary files behind.
void prepare_standard_streams();

// Writes all of `text` to `fd`, continuing after short and interrupted writes (the
// write_all of write_all.hpp, for text).
FsResult<void> write_all(int fd, std::string_view text);

// A writer on a standard stream. Every write goes straight to the descriptor, so each
// printed line is out as soon as it is printed. A failed write is not recoverable for
// a program whose output is its result: it prints one diagnostic line naming the stream
// and the system error on standard error and aborts the process.
class StdWriter final : public Writer {
 public:
  // `stream_name` names the stream in the diagnostic, e.g. "stdout".
  StdWriter(int fd, std::string stream_name) : fd_(fd), stream_name_(std::move(stream_name)) {}

  void write(std::string_view text) override;

 private:
  int fd_;
  std::string stream_name_;
};

}  // namespace vesk
