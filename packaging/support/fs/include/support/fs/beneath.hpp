#pragma once

#include <string>

namespace vesk {

// Opens `relative` below the directory `root_fd` without following a symbolic link in
// any component and without leaving the directory (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS; component by component with O_NOFOLLOW where openat2 is
// missing). Returns the descriptor, or -1 with errno set (ELOOP for a link).
int open_beneath(int root_fd, const std::string& relative, int flags, unsigned mode = 0);

}  // namespace vesk
