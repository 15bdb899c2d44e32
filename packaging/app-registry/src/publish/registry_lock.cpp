#include "app_registry/registry_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "support/fs/file_io.hpp"

namespace vesk {
namespace {

// Whether the lock file is a regular file: a FIFO or a device planted at its name is
// never taken for a lock.
Result<void> check_regular(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  return {};
}

Result<void> wait_for_lock(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return fail(os_error(errno));
  }
  return {};
}

}  // namespace

Result<RegistryLock> RegistryLock::acquire(const std::filesystem::path& registry_dir) {
  std::filesystem::path path = registry_dir / kRegistryLockName;
  auto failure = [&](Error cause) {
    return fail(std::move(cause).context(fmt::format("lock {}", display_path(path))));
  };
  // Non-blocking, so that opening whatever was planted at the name cannot hang.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666));
  if (!fd) return failure(os_error(errno));
  if (auto regular = check_regular(fd.get()); !regular) return failure(std::move(regular.error()));
  if (auto locked = wait_for_lock(fd.get()); !locked) return failure(std::move(locked.error()));
  return RegistryLock(std::move(fd));
}

}  // namespace vesk
