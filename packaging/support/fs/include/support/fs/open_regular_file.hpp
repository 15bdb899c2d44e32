#pragma once

#include <sys/stat.h>

#include <filesystem>

#include "support/fs/fs_error.hpp"
#include "support/fs/unique_fd.hpp"

namespace vesk {

// Whether a symbolic link as the path's last component is followed. Follow only a path
// the user named; a name found inside a tree that came from elsewhere is opened with
// Refuse, so that a link planted there cannot send the read elsewhere.
enum class FinalLink { Follow, Refuse };

// A regular file open for reading, and what fstat said of it once it was open. The caller
// owns the descriptor; `status.st_size` is as far as a reader may trust the file to go.
struct OpenedFile {
  UniqueFd fd;
  struct stat status {};
};

// Opens `path` for reading if it is a regular file, and opens nothing else. What is there
// is looked at before the open, so a FIFO, socket or device is never opened (opening a
// device may act on it); the open itself does not wait (O_NONBLOCK) and what it opened is
// looked at again, for whatever took the name in between. A directory fails with EISDIR,
// a refused link with ELOOP, a FIFO, socket or device as NotRegular, any other failure
// with its errno.
FsResult<OpenedFile> open_regular_file(const std::filesystem::path& path, FinalLink link);

// The same for `name` relative to the directory open at `dir_fd`.
FsResult<OpenedFile> open_regular_file_at(int dir_fd, const char* name, FinalLink link);

}  // namespace vesk
