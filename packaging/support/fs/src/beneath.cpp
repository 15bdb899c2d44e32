/*
 * Opens a path relative to a directory descriptor without leaving that directory or following
 * symbolic links. openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS does this in one call. Only
 * when the kernel lacks openat2 (ENOSYS) does open_beneath walk the components with openat
 * instead.
 */
#include "support/fs/beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vesk {
namespace {

int openat2_beneath(int root_fd, const std::string& relative, int flags, unsigned mode) {
  open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = static_cast<std::uint64_t>(flags) | O_CLOEXEC;
  // The mode is passed only with O_CREAT or O_TMPFILE, since openat2 rejects a nonzero mode
  // otherwise.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  const char* path = relative.empty() ? "." : relative.c_str();
  long fd;
  do {
    fd = ::syscall(SYS_openat2, root_fd, path, &how, sizeof how);
  } while (fd < 0 && errno == EAGAIN);
  return static_cast<int>(fd);
}

// Fallback for kernels without openat2: walk the components one by one.
int open_by_components(int root_fd, const std::string& relative, int flags, unsigned mode) {
  // An absolute path fails with EXDEV, the error openat2 gives for an escape. So does any ..
  // component, even one that would stay inside, as in a/../b.
  if (!relative.empty() && relative.front() == '/') {
    errno = EXDEV;
    return -1;
  }
  int dir = ::openat(root_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = relative.find('/', start);
    std::string part = relative.substr(start, slash == std::string::npos ? slash : slash - start);
    bool last = slash == std::string::npos;
    if (part == "..") {
      ::close(dir);
      errno = EXDEV;
      return -1;
    }
    if (part.empty() || part == ".") {
      if (last) {
        int fd = ::openat(dir, ".", flags | O_CLOEXEC, mode);
        ::close(dir);
        return fd;
      }
      start = slash + 1;
      continue;
    }
    // Inner components are opened as O_PATH directories and the last with the caller's flags, each
    // with O_NOFOLLOW so that no link is followed. The previous directory is closed after each
    // step, with errno kept.
    int next = last ? ::openat(dir, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)
                    : ::openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int saved = errno;
    ::close(dir);
    errno = saved;
    if (next < 0 || last) return next;
    dir = next;
    start = slash + 1;
  }
}

}  // namespace

FsResult<UniqueFd> open_beneath(int root_fd, const std::string& relative, int flags,
                                unsigned mode) {
  int fd = openat2_beneath(root_fd, relative, flags, mode);
  if (fd < 0 && errno == ENOSYS) fd = open_by_components(root_fd, relative, flags, mode);
  if (fd < 0) return fs_failure(errno);
  return UniqueFd(fd);
}

}  // namespace vesk
