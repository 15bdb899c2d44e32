/*
 * Opens the payload directory and files below it for packing; a failed beneath-open becomes -1
 * with errno taken from the error.
 */
#include "package_format/payload/payload_open.hpp"

#include <fcntl.h>

#include <cerrno>

#include "support/fs/beneath.hpp"

namespace vesk {

int open_payload_dir(const std::filesystem::path& payload_dir) {
  return ::open(payload_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int open_payload_file(int root_fd, const std::string& relative_path) {
  auto fd = open_beneath(root_fd, relative_path, O_RDONLY | O_NONBLOCK);
  if (!fd) errno = fd.error().errnum;
  return fd ? fd->release() : -1;
}

}  // namespace vesk
