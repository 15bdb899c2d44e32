/*
 * Lists a directory's entries, without . and .., from a descriptor that it takes over.
 */
#include "support/fs/list_directory.hpp"

#include <dirent.h>

#include <cerrno>

namespace vesk {

FsResult<std::vector<DirEntry>> list_directory(UniqueFd dir) {
  DIR* stream = ::fdopendir(dir.get());
  if (!stream) return fs_failure(errno);
  dir.release();  // the stream's now
  std::vector<DirEntry> entries;
  // readdir returns null both at the end and on error. Only errno, cleared before each call, tells
  // them apart, and it is saved before closedir can change it.
  errno = 0;
  while (const dirent* e = ::readdir(stream)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") entries.push_back({std::move(name), e->d_type});
    errno = 0;
  }
  const int err = errno;
  ::closedir(stream);
  if (err != 0) return fs_failure(err);
  return entries;
}

}  // namespace vesk
