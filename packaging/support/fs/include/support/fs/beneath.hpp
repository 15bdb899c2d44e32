#pragma once

#include <string>

#include "support/fs/fs_error.hpp"
#include "support/fs/unique_fd.hpp"

namespace vesk {

// Opens `relative` below the directory `root_fd` without following a symbolic link in
// any component and without leaving the directory (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS; component by component with O_NOFOLLOW where openat2 is
// missing). A link fails with ELOOP.
FsResult<UniqueFd> open_beneath(int root_fd, const std::string& relative, int flags,
                                unsigned mode = 0);

}  // namespace vesk
