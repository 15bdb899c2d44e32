/*
 * Opens a file for reading only when it is a regular file, checking the type with fstatat before
 * opening and again with fstat on the opened descriptor, so a name swapped in between is still
 * caught. FinalLink decides whether a final symlink is followed; when it is not followed, a link
 * fails with ELOOP.
 */
#include "support/fs/open_regular_file.hpp"

#include <fcntl.h>

#include <cerrno>

namespace vesk {
namespace {

// Maps the type to an error: a directory gives EISDIR, a link (seen only when links are not
// followed) gives ELOOP, and anything else gives not_regular.
FsResult<void> check_regular(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return fs_failure(EISDIR);
  if (S_ISLNK(mode)) return fs_failure(ELOOP);
  return std::unexpected(FsError::not_regular());
}

}  // namespace

FsResult<OpenedFile> open_regular_file(const std::filesystem::path& path, FinalLink link) {
  return open_regular_file_at(AT_FDCWD, path.c_str(), link);
}

FsResult<OpenedFile> open_regular_file_at(int dir_fd, const char* name, FinalLink link) {
  const bool follow = link == FinalLink::Follow;
  OpenedFile file;
  if (::fstatat(dir_fd, name, &file.status, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    return fs_failure(errno);
  }
  if (auto regular = check_regular(file.status.st_mode); !regular) {
    return std::unexpected(regular.error());
  }
  file.fd = UniqueFd(
      ::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
  if (!file.fd) {
    // A socket, or a device without its driver, that took the name in between.
    if (errno == ENXIO) return std::unexpected(FsError::not_regular());
    return fs_failure(errno);
  }
  // Refreshes `status` from the opened descriptor, so the returned status describes the file
  // actually opened.
  if (::fstat(file.fd.get(), &file.status) != 0) return fs_failure(errno);
  if (auto regular = check_regular(file.status.st_mode); !regular) {
    return std::unexpected(regular.error());
  }
  return file;
}

}  // namespace vesk
