#include "support/tar_sink.hpp"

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

}  // namespace vesk::tar
