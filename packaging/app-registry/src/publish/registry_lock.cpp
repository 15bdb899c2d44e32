#include "app_registry/registry_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "support/core/quote.hpp"
#include "support/fs/file_io.hpp"

namespace vesk {
namespace {

// How long a publish waits on the lock before it says so. Another publish holds it for
// the few milliseconds that merging one entry takes, which pass unremarked; a wait of a
// second is one that the user would take for a hang.
constexpr auto kQuietWait = std::chrono::seconds(1);
// How often the lock is tried during that second.
constexpr auto kRetryEvery = std::chrono::milliseconds(20);

// Whether the lock file is a regular file: a FIFO or a device planted at its name is
// never taken for a lock.
Result<void> check_regular(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  return {};
}

// Takes the lock if it is free; false when another holds it.
Result<bool> try_lock(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return fail(os_error(errno));
  }
  return true;
}

// A stop signal ends the wait as it ends the command: nothing is written yet.
Result<void> wait_for_lock(int fd, const std::filesystem::path& path, Writer& progress) {
  const auto quiet_until = std::chrono::steady_clock::now() + kQuietWait;
  for (;;) {
    auto taken = try_lock(fd);
    if (!taken) return fail(std::move(taken.error()));
    if (*taken) return {};
    if (std::chrono::steady_clock::now() >= quiet_until) break;
    std::this_thread::sleep_for(kRetryEvery);
  }
  progress.print("waiting for another publish to finish (the registry lock {} is held)\n",
                 shown_value(display_path(path)));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return fail(os_error(errno));
  }
  return {};
}

}  // namespace

Result<RegistryLock> RegistryLock::acquire(int registry_fd,
                                           const std::filesystem::path& registry_dir,
                                           Writer& progress) {
  std::filesystem::path path = registry_dir / kRegistryLockName;
  auto failure = [&](Error cause) {
    return fail(std::move(cause).context(fmt::format("lock {}", display_path(path))));
  };
  // Non-blocking, so that opening whatever was planted at the name cannot hang.
  const std::string name(kRegistryLockName);
  UniqueFd fd(::openat(registry_fd, name.c_str(),
                       O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666));
  if (!fd) return failure(os_error(errno));
  if (auto regular = check_regular(fd.get()); !regular) return failure(std::move(regular.error()));
  if (auto locked = wait_for_lock(fd.get(), path, progress); !locked)
    return failure(std::move(locked.error()));
  return RegistryLock(std::move(fd));
}

}  // namespace vesk
