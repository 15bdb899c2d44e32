/*
 * Creates directory chains, either by path text (create_dir_all, which recurses to the parent when
 * mkdir reports ENOENT) or beneath an open root descriptor one component at a time with mkdirat
 * and openat, where O_NOFOLLOW keeps every level from following a symlink. DirsBeneath remembers
 * the component names it has opened. It keeps descriptors for up to kKeptLevels of them plus one
 * for the deepest level, so a later open that shares a leading part of the path restarts from the
 * last shared level it still holds. make_directory_at tries again when the directory disappears
 * between being made and being opened.
 */
#include "support/fs/make_dirs.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "support/fs/is_link.hpp"
#include "support/fs/path_parts.hpp"

namespace vesk {
namespace {

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory `name` in `dir_fd`, made when missing. Opened as a path only: it serves
// as the directory of the *at calls, which needs no permission to read it.
FsResult<UniqueFd> make_level(int dir_fd, const std::string& name) {
  bool made = false;
  return make_directory_at(dir_fd, name, O_PATH, made);
}

}  // namespace

FsResult<UniqueFd> make_directory_at(int dir_fd, const std::string& name, int open_flags,
                                     bool& made) {
  for (int round = 0;; ++round) {
    // EEXIST falls through to opening the existing entry, so `made` tells the caller whether this
    // call created the directory; it is reset on every round.
    made = ::mkdirat(dir_fd, name.c_str(), 0777) == 0;
    if (!made && errno != EEXIST) return fs_failure(errno);
    UniqueFd fd(::openat(dir_fd, name.c_str(), open_flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd) return fd;
    if (errno != ENOENT) {
      // With O_DIRECTORY and O_NOFOLLOW, a symlink at the name gives ENOTDIR; this is turned into
      // ELOOP so a link is told apart from a plain file.
      return fs_failure(errno == ENOTDIR && is_link_at(dir_fd, name.c_str()) ? ELOOP : errno);
    }
    // ENOENT here means the entry was removed between mkdir and open; rounds 0 through
    // kContendedRounds run, so it gives up after kContendedRounds + 1 tries.
    if (round == kContendedRounds) return std::unexpected(FsError::contended(ENOENT));
  }
}

FsResult<void> create_dir_all(const std::string& path) {
  // An empty path counts as success, with nothing made.
  if (path.empty() || is_directory(path)) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int err = errno;
  // Only a missing parent leads to recursion; any other mkdir error goes straight to the final
  // check.
  if (err == ENOENT) {
    std::string parent = parent_path(path);
    // parent_path of "/" or of a single relative name stops the recursion, and the inequality
    // guards against a parent equal to its child.
    if (!parent.empty() && parent != path) {
      if (auto r = create_dir_all(parent); !r) return r;
      if (::mkdir(path.c_str(), 0777) == 0) return {};
      err = errno;
    }
  }
  // Someone else may have made it meanwhile.
  if (is_directory(path)) return {};
  return fs_failure(err);
}

FsResult<UniqueFd> make_dirs_beneath(int root_fd, std::string_view relative) {
  DirsBeneath dirs(root_fd);
  auto dir = dirs.open(relative);
  if (!dir) return std::unexpected(dir.error());
  // The descriptor belongs to `dirs`, which closes it on return, so the caller gets a
  // close-on-exec duplicate.
  UniqueFd copy(::fcntl(*dir, F_DUPFD_CLOEXEC, 0));
  if (!copy) return fs_failure(errno);
  return copy;
}

FsResult<int> DirsBeneath::open(std::string_view relative) {
  const auto parts = path_components(relative);
  // ".." is refused with EXDEV so that no component can climb above the root.
  if (std::ranges::find(parts, "..") != parts.end()) return fs_failure(EXDEV);
  std::size_t shared = 0;
  // Counts the leading components shared with the last open, e.g. names_ {a,b,c} and "a/b/d" share
  // 2.
  while (shared < parts.size() && shared < names_.size() && parts[shared] == names_[shared]) {
    ++shared;
  }
  // The same path as last time returns the cached descriptor.
  if (shared == parts.size() && shared == names_.size()) return current();
  forget_from(shared);
  // Starts at names_.size(), which forget_from may have cut below `shared` when the shared levels
  // had no kept descriptor.
  for (std::size_t level = names_.size(); level < parts.size(); ++level) {
    std::string name(parts[level]);
    auto next = make_level(current(), name);
    if (!next) {
      // On failure every cached level is dropped, so the next open starts again from the root.
      forget_from(0);
      return std::unexpected(next.error());
    }
    names_.push_back(std::move(name));
    // Past kKeptLevels only the deepest level is held, and each deeper one replaces it; its parent
    // was used by make_level before it is replaced.
    if (kept_.size() < kKeptLevels) {
      kept_.push_back(std::move(*next));
    } else {
      deepest_ = std::move(*next);
    }
  }
  return current();
}

int DirsBeneath::current() const {
  // More names than kept descriptors means deepest_ holds the innermost level.
  if (names_.size() > kept_.size()) return deepest_.get();
  return kept_.empty() ? root_fd_ : kept_.back().get();
}

// Levels beyond what is kept are reached again from the deepest kept one.
void DirsBeneath::forget_from(std::size_t level) {
  // Cuts back to the kept descriptors at most, e.g. 2 kept of 5 names and forget_from(4) leave 2
  // names.
  level = std::min(level, kept_.size());
  names_.resize(level);
  kept_.resize(level);
  deepest_.reset();
}

}  // namespace vesk
