#include "support/fs/make_dirs.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "support/fs/path_parts.hpp"

namespace vesk {
namespace {

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A directory opened without following links fails with ENOTDIR on a link; the link is
// named as such.
bool is_link_at(int dir_fd, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

std::expected<void, int> create_dir_all(const std::string& path) {
  if (path.empty() || is_directory(path)) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err == ENOENT) {
    std::string parent = parent_path(path);
    if (!parent.empty() && parent != path) {
      if (auto r = create_dir_all(parent); !r) return r;
      if (::mkdir(path.c_str(), 0777) == 0) return {};
      err = errno;
    }
  }
  // Someone else may have made it meanwhile.
  if (is_directory(path)) return {};
  return std::unexpected(err);
}

std::expected<UniqueFd, int> make_dirs_beneath(int root_fd, std::string_view relative) {
  UniqueFd dir(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  if (!dir) return std::unexpected(errno);
  for (auto part : path_components(relative)) {
    if (part == "..") return std::unexpected(EXDEV);
    std::string name(part);
    if (::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
      return std::unexpected(errno);
    }
    UniqueFd next(
        ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next)
      return std::unexpected(errno == ENOTDIR && is_link_at(dir.get(), name) ? ELOOP : errno);
    dir = std::move(next);
  }
  return dir;
}

}  // namespace vesk
