#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "support/fs/fs_error.hpp"
#include "support/fs/unique_fd.hpp"

namespace vesk {

// The name a temporary file tries at attempt `n`, from 0 on. Each user keeps its own rule:
// the package writer its output's name with the extension "zpak.tmp.{pid}", then ".1",
// ".2" and on after it; the index ".{name}.{pid}.{n}.tmp" with the process's counter; the
// blob store ".tmp-{pid}-{n}".
using TemporaryName = std::function<std::string(int attempt)>;

// A temporary file's permission bits: `bits` less the umask, or exactly `bits` when `exact`
// (set after the creation; a file system without permission bits is no reason to fail).
struct TemporaryMode {
  mode_t bits = 0666;
  bool exact = false;
};

// A file written under a temporary name beside its target and renamed over it, the one way
// a file is replaced atomically here: a reader of the target sees the old content or the whole new
// one, and once the commit has succeeded both the data and the directory entry are on
// stable storage. The target's name may be given only at the commit (a store that names a
// file by its hash).
//
// Who owns the file: the TemporaryFile, from its creation until the rename gives the file
// the target's name or the TemporaryFile removes it. It holds its directory by a
// descriptor of its own for that time, so the creation, the rename and every removal name
// the same directory, whatever happens to its path meanwhile.
//
// How the name is found: the file is created exclusively and without following a link
// (O_CREAT | O_EXCL | O_NOFOLLOW), so nothing already there, a planted link least of all,
// is opened or written through. A name that is taken (a killed run's leftover, another
// writer's file) moves on to the rule's next one, for `attempts` names, and is left as it
// is; any other failure ends the creation at once. Each attempt asks the rule for its
// name before it makes the file, the first one before it opens the directory too: a
// directory that cannot be opened fails that attempt as a creation at the path would, and
// a rule that counts its names has counted it.
//
// When it is removed: when a step of its own fails (the flush, the close, the rename) and
// when it is dropped before the commit, so a caller's failure, wherever it returns from,
// leaves nothing behind. The rename ends its life as a temporary: a failure to flush the
// directory after it leaves the target replaced and nothing to remove.
//
// Why a stop signal does not leave it behind: from its creation until it is renamed or
// removed it is in the process's table of live temporaries, which the handler of SIGINT,
// SIGTERM and SIGHUP empties before it ends the process (stop_signals.hpp). The stop
// signals are held off on the creating thread from before the file is made until it is
// entered, so no handler finds it made and not entered; once a handler has begun, no
// file is made at all (EINTR). Only the table's size bounds this: beyond 64 files live at
// once a file is made untracked, and only a stop signal would leave it.
//
// Why a stop signal never removes a file that is not ours: the table holds the directory's
// descriptor, the name and the device and inode of the file made, and the handler unlinks
// the name only while it still is that file. A name the rename has emptied, or that
// another process has taken since, is left alone, and the entry leaves the table right
// after the rename or removal.
class TemporaryFile {
 public:
  // In the directory at `directory` (links in the path followed: the user named it).
  static FsResult<TemporaryFile> create(const std::filesystem::path& directory,
                                        const TemporaryName& name, int attempts,
                                        TemporaryMode mode = {});
  // In the directory open at `dir_fd`, which stays the caller's.
  static FsResult<TemporaryFile> create_at(int dir_fd, const TemporaryName& name, int attempts,
                                           TemporaryMode mode = {});

  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();  // removes the file unless committed

  // The file, open for writing until sealed.
  int fd() const { return fd_.get(); }
  // Its directory, and its name there while it is a temporary.
  int dir_fd() const { return dir_.get(); }
  const std::string& name() const { return name_; }

  // Flushes the data to stable storage and closes the file; what is left is the rename.
  // Fails at Step::Flush or Step::Close.
  FsResult<void> seal();

  // Seals the file if that is not done yet, renames it to `target` in its directory and
  // flushes the directory. Fails at Step::Flush, Close, Rename or FlushDirectory.
  FsResult<void> commit(std::string_view target);

 private:
  TemporaryFile(UniqueFd dir, std::string name, UniqueFd fd, int slot)
      : dir_(std::move(dir)), name_(std::move(name)), fd_(std::move(fd)), slot_(slot) {}
  static FsResult<TemporaryFile> make(const std::function<FsResult<UniqueFd>()>& open_dir,
                                      const TemporaryName& name, int attempts, TemporaryMode mode);
  void remove();
  std::unexpected<FsError> discard(FsError::Step step, int errnum);

  UniqueFd dir_;
  std::string name_;  // empty once renamed or removed
  UniqueFd fd_;       // closed once sealed
  int slot_;          // in the table of live temporaries until renamed or removed
};

}  // namespace vesk
