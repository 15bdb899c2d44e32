#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "support/fs/unique_fd.hpp"

namespace vesk {

// Creates `path` and every missing ancestor with mode 0777 less the umask; directories
// that already exist are fine. The error is the errno of the failing step.
std::expected<void, int> create_dir_all(const std::string& path);

// Creates the directories of `relative` ("a/b/c") below the directory `root_fd`, each with
// mode 0777 less the umask, never following a link on the way (a link there fails with
// ELOOP, ".." with EXDEV). Returns the last directory, open; `root_fd` itself (a copy of
// the descriptor) for an empty path.
std::expected<UniqueFd, int> make_dirs_beneath(int root_fd, std::string_view relative);

}  // namespace vesk
