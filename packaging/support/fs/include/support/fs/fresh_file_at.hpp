#pragma once

#include <sys/types.h>

#include "support/fs/fs_error.hpp"
#include "support/fs/unique_fd.hpp"

namespace vesk {

// The permission bits of a file made in place of a regular file.
enum class ReplacedMode {
  // The replaced file's read, write and execute bits, exactly, whatever the umask: the
  // file is rewritten as if truncated. Never its set-user-id, set-group-id or sticky bit,
  // which would otherwise pass to bytes they were not given to.
  Keep,
  // `mode` less the umask, as where nothing was in the way.
  New,
};

// Makes `name` in the directory `dir_fd` a new, empty regular file (`mode` less the
// umask) and opens it for writing, never following a link. A regular file already there
// is replaced, never written through: it is unlinked beneath `dir_fd` and the new one is
// made exclusively, so a hard link planted there to a file elsewhere leaves that file's
// bytes and mode as they were; the new file's bits are as `replaced` says. Another writer
// doing the same in that directory is no failure: a file that appears between the clearing
// and the creation is cleared in turn, up to kContendedRounds times, after which the
// error is Contended. Anything else in the way is left as it is and refused without being
// opened: a directory with EISDIR, a symbolic link with ELOOP, a FIFO, socket or device as
// NotRegular.
FsResult<UniqueFd> create_fresh_file_at(int dir_fd, const char* name, mode_t mode = 0666,
                                        ReplacedMode replaced = ReplacedMode::Keep);

}  // namespace vesk
