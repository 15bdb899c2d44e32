#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support/fs/fs_error.hpp"
#include "support/fs/unique_fd.hpp"

namespace vesk {

// The directories a command has made on its way to the files it writes, and not yet
// handed over: a command that fails takes back the folders it made, so that a refused run
// leaves the tree as it found it, and never a folder that was there before.
//
// Who owns them: the MadeDirectories, from their making until `keep`. Until then, when it
// goes, each is removed, the last made first, only while its name is still the directory
// made there and only when it is empty: what another writer put in one since, or put at
// its name, stays, and so does every folder that holds it. Each is reached through a
// descriptor of its parent held since the making, never by its path again. At most
// kHeldLevels are held so; a directory made beyond them stays, with those that hold it.
class MadeDirectories {
 public:
  static constexpr std::size_t kHeldLevels = 64;

  MadeDirectories() = default;
  MadeDirectories(MadeDirectories&&) noexcept = default;
  MadeDirectories& operator=(MadeDirectories&&) = delete;
  MadeDirectories(const MadeDirectories&) = delete;
  MadeDirectories& operator=(const MadeDirectories&) = delete;
  ~MadeDirectories();  // removes them unless kept

  // The directory at `path`, opened once, links in it followed (the user named it); where
  // it is missing it is made first with every missing ancestor (mode 0777 less the umask),
  // each level made entered here. The empty path is the working directory. The error is
  // the errno of the failing step.
  FsResult<UniqueFd> open_path(const std::string& path);

  // The directory `name` in `dir_fd`, made where missing (and entered here), opened
  // without following a link at the name: a link there fails with ELOOP, anything else
  // that is not a directory with EEXIST, as mkdir says of it. One
  // that another writer removes between the making and the opening is made again, up to
  // kContendedRounds times (then Contended, ENOENT).
  FsResult<UniqueFd> open_beneath(int dir_fd, const std::string& name);

  // Enters the directory `name` in `parent_fd`, open as `made_fd`, that the caller has
  // just made itself.
  void add(int parent_fd, const std::string& name, int made_fd);

  // Hands them over: they stay.
  void keep() { made_.clear(); }

 private:
  struct Made {
    UniqueFd parent;
    std::string name;
    dev_t dev = 0;
    ino_t ino = 0;
  };

  std::vector<Made> made_;  // in the order they were made
};

}  // namespace vesk
