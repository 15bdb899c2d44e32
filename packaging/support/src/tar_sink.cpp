#include "support/tar_sink.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vesk::tar {

Result<void> FdSink::write(ByteView bytes) {
  while (!bytes.empty()) {
    const auto written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

Result<void> WritebackFdSink::write(ByteView bytes) {
  if (auto r = out_.write(bytes); !r) return r;
  written_ += bytes.size();
  while (written_ - started_ >= stretch_) {
    // Only a hint: the final flush reports any failure to write.
    ::sync_file_range(fd_, static_cast<off64_t>(started_), static_cast<off64_t>(stretch_),
                      SYNC_FILE_RANGE_WRITE);
    started_ += stretch_;
  }
  return {};
}

}  // namespace vesk::tar
