/*
 * Whether a name in a directory is itself a symbolic link; a failed stat, including one for a
 * missing name, gives false.
 */
#include "support/fs/is_link.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace vesk {

bool is_link_at(int dir_fd, const char* name) {
  struct stat st {};
  return ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace vesk
