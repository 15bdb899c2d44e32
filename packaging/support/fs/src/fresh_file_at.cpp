#include "support/fs/fresh_file_at.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace vesk {
namespace {

UniqueFd create_new(int dir_fd, const char* name, mode_t mode) {
  return UniqueFd(::openat(
      dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
}

// Removes the regular file at `name` and gives its permission bits; refuses anything
// else. A name that is gone meanwhile is out of the way already: none.
FsResult<std::optional<mode_t>> clear_the_way(int dir_fd, const char* name) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return fs_failure(errno);
  }
  if (S_ISDIR(st.st_mode)) return fs_failure(EISDIR);
  if (S_ISLNK(st.st_mode)) return fs_failure(ELOOP);
  if (!S_ISREG(st.st_mode)) return std::unexpected(FsError::not_regular());
  if (::unlinkat(dir_fd, name, 0) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return fs_failure(errno);
  }
  return static_cast<mode_t>(st.st_mode & 0777);
}

}  // namespace

FsResult<UniqueFd> create_fresh_file_at(int dir_fd, const char* name, mode_t mode,
                                        ReplacedMode replaced) {
  std::optional<mode_t> kept;
  for (int cleared = 0;; ++cleared) {
    // Where nothing is in the way, as in a new destination, this is the one call.
    if (UniqueFd made = create_new(dir_fd, name, kept.value_or(mode))) {
      // The umask took its bits from the kept ones at the creation; a file system without
      // permission bits is no reason to fail.
      if (kept) ::fchmod(made.get(), *kept);
      return made;
    }
    if (errno != EEXIST) return fs_failure(errno);
    // Another writer made the file again since the way was cleared: its file is cleared in
    // turn, never written through.
    if (cleared == kContendedRounds) return std::unexpected(FsError::contended(EEXIST));
    auto in_the_way = clear_the_way(dir_fd, name);
    if (!in_the_way) return std::unexpected(in_the_way.error());
    // The bits of the file last found in the way, the one this replaces.
    if (replaced == ReplacedMode::Keep && *in_the_way) kept = *in_the_way;
  }
}

}  // namespace vesk
