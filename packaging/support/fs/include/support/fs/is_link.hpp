#pragma once

namespace vesk {

// Whether `name` in the directory `dir_fd` (AT_FDCWD for a path) is itself a symbolic link.
// An open that refuses to follow links fails with ENOTDIR or ELOOP on one; a caller asks
// this afterwards to name the link as such.
bool is_link_at(int dir_fd, const char* name);

}  // namespace vesk
