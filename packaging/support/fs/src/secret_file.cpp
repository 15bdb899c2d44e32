/*
 * Opens files for writing secrets and gives them mode 0600. create_secret_file makes a new file,
 * and refuses an existing name or a link at the path. replace_secret_file opens or creates a
 * regular file and truncates it. fchmod sets 0600 on the descriptor because the creation mode is
 * not applied to an existing file.
 */
#include "support/fs/secret_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace vesk {
namespace {

// A FIFO, socket or device at `path`, links followed; a directory fails in the opening.
bool is_special_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

}  // namespace

FsResult<UniqueFd> create_secret_file(const std::filesystem::path& path) {
  // O_EXCL with O_NOFOLLOW fails on any existing entry, a symlink included.
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return fs_failure(errno);
  // Repeated while interrupted.
  while (::fchmod(file.get(), 0600) != 0 && errno == EINTR) {
  }
  return file;
}

FsResult<UniqueFd> replace_secret_file(const std::filesystem::path& path) {
  // Refuses a FIFO, socket or device before opening it.
  if (is_special_file(path)) return std::unexpected(FsError::not_regular());
  // O_NONBLOCK keeps the open from blocking on a FIFO that took the name after the check; links
  // are followed here.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd) return fs_failure(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fs_failure(errno);
  // Checked again on the opened descriptor, since the name may have changed after the check.
  if (!S_ISREG(st.st_mode)) return std::unexpected(FsError::not_regular());
  if (::fchmod(fd.get(), 0600) != 0) return fs_failure(errno);
  // Truncated only once the mode is 0600.
  if (::ftruncate(fd.get(), 0) != 0) return fs_failure(errno);
  return fd;
}

}  // namespace vesk
