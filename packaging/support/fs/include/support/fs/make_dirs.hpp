#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/fs/fs_error.hpp"
#include "support/fs/unique_fd.hpp"

namespace vesk {

// Creates `path` and every missing ancestor with mode 0777 less the umask; directories
// that already exist are fine. The error is the errno of the failing step.
FsResult<void> create_dir_all(const std::string& path);

// The directory `name` in `dir_fd`, made (mode 0777 less the umask) when missing, and
// opened with `open_flags` and O_DIRECTORY, O_NOFOLLOW and O_CLOEXEC; `made` says whether
// this call made it. A link at the name fails with ELOOP, anything else that is not a
// directory with ENOTDIR. One that another writer removes between the making and the
// opening is made again, up to kContendedRounds times (then Contended, ENOENT).
FsResult<UniqueFd> make_directory_at(int dir_fd, const std::string& name, int open_flags,
                                     bool& made);

// Creates the directories of `relative` ("a/b/c") below the directory `root_fd`, each with
// mode 0777 less the umask, never following a link on the way (a link there fails with
// ELOOP, ".." with EXDEV). A level that another writer removes between its making and
// its opening is made again, up to kContendedRounds times (then Contended, ENOENT).
// Returns the last directory, open for use as the directory of the *at calls; `root_fd`
// itself (a copy of the descriptor) for an empty path.
FsResult<UniqueFd> make_dirs_beneath(int root_fd, std::string_view relative);

// Makes and opens directories below `root_fd` as make_dirs_beneath does, for a walk that
// asks for many: the levels of the last directory stay open, so the next one, which in a
// sorted walk shares most of them, costs only the levels it does not share. Only the
// first levels are kept, so a deep tree cannot use up the process's descriptors.
class DirsBeneath {
 public:
  explicit DirsBeneath(int root_fd) : root_fd_(root_fd) {}  // `root_fd` stays the caller's

  // The directory `relative`, made where missing; the descriptor is valid until the next
  // call. Errors as make_dirs_beneath's.
  FsResult<int> open(std::string_view relative);

 private:
  static constexpr std::size_t kKeptLevels = 32;

  int current() const;
  void forget_from(std::size_t level);

  int root_fd_;
  std::vector<std::string> names_;  // the levels of the last directory
  std::vector<UniqueFd> kept_;      // the first of them, open
  UniqueFd deepest_;                // the last directory, when deeper than what is kept
};

}  // namespace vesk
