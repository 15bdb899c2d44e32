#include "support/fs/made_directories.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ranges>

#include "support/fs/make_dirs.hpp"
#include "support/fs/path_parts.hpp"

namespace vesk {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Whether `name` in `dir_fd` is still the directory `dev`/`ino`.
bool is_still(int dir_fd, const std::string& name, dev_t dev, ino_t ino) {
  struct stat st {};
  return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
         st.st_dev == dev && st.st_ino == ino;
}

}  // namespace

MadeDirectories::~MadeDirectories() {
  // A directory that is not empty (another writer's file in it) is no failure: it stays.
  for (const Made& made : made_ | std::views::reverse) {
    if (is_still(made.parent.get(), made.name, made.dev, made.ino)) {
      ::unlinkat(made.parent.get(), made.name.c_str(), AT_REMOVEDIR);
    }
  }
}

FsResult<UniqueFd> MadeDirectories::open_path(const std::string& path) {
  if (path.empty()) return open_path(".");
  if (UniqueFd fd{::open(path.c_str(), kDirectoryFlags)}) return fd;
  if (errno != ENOENT) return fs_failure(errno);
  const auto parts = path_components(path);
  // The working directory itself is gone: nothing above it is made.
  if (parts.empty() || (parts.size() == 1 && parts[0] == ".")) return fs_failure(ENOENT);
  const std::string parent = parent_path(path);
  auto parent_fd = open_path(parent.empty() ? "." : parent);
  if (!parent_fd) return parent_fd;
  return open_beneath(parent_fd->get(), std::string(parts.back()));
}

FsResult<UniqueFd> MadeDirectories::open_beneath(int dir_fd, const std::string& name) {
  bool made = false;
  auto fd = make_directory_at(dir_fd, name, O_RDONLY, made);
  // What is not a directory is reported as mkdir says of it.
  if (!fd && fd.error() == FsError::system(ENOTDIR)) return fs_failure(EEXIST);
  if (fd && made) add(dir_fd, name, fd->get());
  return fd;
}

void MadeDirectories::add(int parent_fd, const std::string& name, int made_fd) {
  if (made_.size() >= kHeldLevels) return;
  struct stat st {};
  UniqueFd parent(::fcntl(parent_fd, F_DUPFD_CLOEXEC, 0));
  if (!parent || ::fstat(made_fd, &st) != 0) return;
  made_.push_back({std::move(parent), name, st.st_dev, st.st_ino});
}

}  // namespace vesk
