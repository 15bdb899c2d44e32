/*
 * Copies one regular file into a name inside an open directory and returns once every byte is
 * written. open_source checks the path with stat before opening it, then checks again with fstat
 * on the open descriptor, and leaves that final status in the caller's struct. copy_file uses that
 * status for the mode bits and to recognise the source's inode. It opens the destination without
 * truncating it, refuses it when it is the source itself, and only then resets the destination's
 * mode and length. copy_bytes then streams the data through a 64 KiB buffer until end of file.
 */
#include "runtime_bundle/copy_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "runtime_bundle/file_system.hpp"
#include "support/std_streams.hpp"

namespace vesk {
namespace {

constexpr const char* kNotRegular =
    "the source path is neither a regular file nor a symlink to a regular file";
constexpr const char* kSameFile = "the source and the destination are the same file";

// On success `st` holds the fstat of the opened descriptor, not of the path, so copy_file's mode
// and inode checks describe the file actually being read.
std::expected<UniqueFd, BundleError> open_source(const std::string& source, struct stat& st) {
  // Looked at before opening, so a FIFO or a device cannot block the open.
  if (::stat(source.c_str(), &st) != 0) return std::unexpected(BundleError::os(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(BundleError::io(kNotRegular));
  UniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(BundleError::os(errno));
  // The path may have been replaced between the two looks.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(BundleError::os(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(BundleError::io(kNotRegular));
  return fd;
}

std::expected<void, BundleError> copy_bytes(int from, int to) {
  char buffer[65536];
  // A read interrupted by a signal is retried. A read of 0 bytes is end of file and ends the copy.
  // A failed write reports errno as write_all left it.
  while (true) {
    ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(BundleError::os(errno));
    }
    if (n == 0) return {};
    if (!write_all(to, {buffer, static_cast<std::size_t>(n)})) {
      return std::unexpected(BundleError::os(errno));
    }
  }
}

}  // namespace

std::expected<void, BundleError> copy_file(const std::string& source, int dir_fd,
                                           const std::string& name) {
  struct stat source_st {};
  auto in = open_source(source, source_st);
  if (!in) return std::unexpected(in.error());
  // Keeps the permission bits plus the setuid, setgid and sticky bits and drops the file type:
  // st_mode 0100755 gives 0755.
  mode_t mode = source_st.st_mode & 07777;
  // Not truncated on open: the destination is compared with the source first.
  UniqueFd out(::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out) return std::unexpected(BundleError::os(errno));
  struct stat dest_st {};
  if (::fstat(out.get(), &dest_st) != 0) return std::unexpected(BundleError::os(errno));
  // The same device and inode means the destination name reaches the source file, so truncating it
  // would erase the bytes before they were read.
  if (dest_st.st_dev == source_st.st_dev && dest_st.st_ino == source_st.st_ino) {
    return std::unexpected(BundleError::io(kSameFile));
  }
  // The openat mode only applies to a newly created file, so an existing regular file gets the
  // source's bits here. A destination that is not a regular file is written as opened, with no
  // mode change or truncation.
  if (S_ISREG(dest_st.st_mode)) {
    if (::fchmod(out.get(), mode) != 0) return std::unexpected(BundleError::os(errno));
    if (::ftruncate(out.get(), 0) != 0) return std::unexpected(BundleError::os(errno));
  }
  return copy_bytes(in->get(), out.get());
}

}  // namespace vesk
