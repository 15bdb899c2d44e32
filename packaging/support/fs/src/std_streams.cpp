#include "support/fs/std_streams.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "support/core/error.hpp"
#include "support/fs/write_all.hpp"

namespace vesk {
namespace {

bool is_open(int fd) {
  return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

// Opening returns the lowest free descriptor; descriptors are checked in order, so
// that is `fd` itself. Should it not be, it is moved there.
void open_dev_null_on(int fd) {
  int opened = open("/dev/null", O_RDWR);
  if (opened == -1) std::abort();
  if (opened != fd) {
    if (dup2(opened, fd) == -1) std::abort();
    close(opened);
  }
}

}  // namespace

void prepare_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (!is_open(fd)) open_dev_null_on(fd);
  }
  // Both end the process for a write that cannot be done; ignored, the write fails with
  // EPIPE or EFBIG, and the command reports it and removes what it was writing.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

FsResult<void> write_all(int fd, std::string_view text) {
  return write_all(fd, as_bytes(text));
}

void StdWriter::write(std::string_view text) {
  auto written = write_all(fd_, text);
  if (written) return;
  // Best effort: when standard error is the stream that failed this fails too.
  write_all(STDERR_FILENO, fmt::format("failed printing to {}: {}\n", stream_name_,
                                       os_error_text(written.error().errnum)));
  std::abort();
}

}  // namespace vesk
