#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/unique_fd.hpp"

namespace vesk {

// Path join of the platform: a second part that begins with "/" replaces the first;
// otherwise one "/" goes between them unless the first is empty or already ends with one.
std::string join_path(std::string_view base, std::string_view part);

// Creates `path` and every missing ancestor with mode 0777 less the umask; directories
// that already exist are fine. The error is the errno of the failing step.
std::expected<void, int> create_dir_all(const std::string& path);

// Creates the directories of `relative` ("a/b/c") below the directory `root_fd`, each with
// mode 0777 less the umask, never following a link on the way (a link there fails with
// ELOOP). Returns the last directory, open; `root_fd` itself for an empty path.
std::expected<UniqueFd, int> make_dirs_beneath(int root_fd, std::string_view relative);

// The parent of `path`: the path without its last component (trailing "/" and "."
// components ignored); empty for a bare name.
std::string parent_path(std::string_view path);

// The last normal component of `path`, ignoring a trailing "/" or "/."; none for a path
// that ends in "..", for "." and for a root.
std::optional<std::string> file_name(std::string_view path);

}  // namespace vesk
