/*
 * Handles path text and directory creation. components splits a path the way the platform reads
 * it, and parent_path and file_name are built on it. join_path joins text without touching the
 * disk. create_dir_all creates a directory and its missing ancestors by path. make_dirs_beneath
 * creates directories one component at a time through descriptors, so it never follows a link or
 * climbs above the root it is given.
 */
#include "runtime_bundle/file_system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <vector>

namespace vesk {
namespace {

// The components of a path as the platform reads it: empty and "." parts dropped, except
// a leading "." which stands for the current directory.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  bool first = true;
  // The loop runs while `pos <= size` so the part after the last slash is visited. A trailing
  // slash yields an empty part, which is dropped. For "./a//b/." the result is ".", "a", "b"; for
  // "/./a" it is "a".
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && (part != "." || (first && !path.starts_with('/')))) out.push_back(part);
    first = false;
    pos = end + 1;
  }
  return out;
}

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

// join_path("a","b") and join_path("a/","b") both give "a/b", join_path("","b") gives "b", and an
// absolute part discards the base.
std::string join_path(std::string_view base, std::string_view part) {
  if (part.starts_with('/')) return std::string(part);
  std::string out(base);
  if (!out.empty() && !out.ends_with('/')) out.push_back('/');
  out.append(part);
  return out;
}

// An empty path counts as done. mkdir is tried first and ancestors are made only on ENOENT. A
// non-directory already at the path ends with its EEXIST, because is_directory stays false. Modes
// are 0777 less the umask.
std::expected<void, int> create_dir_all(const std::string& path) {
  if (path.empty() || is_directory(path)) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err == ENOENT) {
    std::string parent = parent_path(path);
    // Stops the recursion at the top: parent_path of "a" is "" and parent_path of "/" is "", so
    // neither recurses.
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

// The root descriptor is duplicated, so the caller keeps its own, and each step replaces `dir`, so
// only the deepest directory's descriptor is returned. ".." fails with EXDEV, and a link in place
// of a directory fails with ELOOP.
std::expected<UniqueFd, int> make_dirs_beneath(int root_fd, std::string_view relative) {
  UniqueFd dir(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  if (!dir) return std::unexpected(errno);
  for (auto part : components(relative)) {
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

// Views from components point into `path`, so their end offset cuts the original text: "/a/b/c"
// gives "/a/b", "a//b/" gives "a", "/a" gives "/" and "a" gives "".
std::string parent_path(std::string_view path) {
  auto parts = components(path);
  if (parts.empty()) return {};
  if (parts.size() == 1) return path.starts_with('/') ? std::string("/") : std::string();
  // Cut the text right after the second-to-last component.
  std::string_view before = parts[parts.size() - 2];
  auto end = static_cast<std::size_t>(before.data() + before.size() - path.data());
  return std::string(path.substr(0, end));
}

// "/a/b/" gives "b". A path with no components, or one ending in "." or "..", has no file name.
std::optional<std::string> file_name(std::string_view path) {
  auto parts = components(path);
  if (parts.empty()) return std::nullopt;
  std::string_view last = parts.back();
  if (last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

}  // namespace vesk
