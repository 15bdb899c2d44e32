#include "app_registry/registry_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "support/fs/file_io.hpp"

namespace vesk {

Result<RegistryLock> RegistryLock::acquire(const std::filesystem::path& registry_dir) {
  std::filesystem::path path = registry_dir / kRegistryLockName;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return fail(os_error(errno).context(fmt::format("lock {}", display_path(path))));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int saved = errno;
    ::close(fd);
    return fail(os_error(saved).context(fmt::format("lock {}", display_path(path))));
  }
  return RegistryLock(fd);
}

RegistryLock::~RegistryLock() {
  // Closing the only descriptor of the open file releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace vesk
