/*
 * Unlinks `name` only when it is still the same file as the open `fd` (same device and inode), and
 * does nothing when either stat fails.
 */
#include "support/fs/remove_own_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

void remove_own_file_at(int dir_fd, const char* name, int fd) {
  struct stat own {};
  struct stat named {};
  if (::fstat(fd, &own) != 0 || ::fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (own.st_dev == named.st_dev && own.st_ino == named.st_ino) ::unlinkat(dir_fd, name, 0);
}

}  // namespace vesk
