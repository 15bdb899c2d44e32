#include "support/fs/secret_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace vesk {
namespace {

constexpr const char* kNotRegular = "not a regular file";

// A FIFO, socket or device at `path`, links followed; a directory fails in the opening.
bool is_special_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

}  // namespace

std::expected<UniqueFd, int> create_secret_file(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return std::unexpected(errno);
  while (::fchmod(file.get(), 0600) != 0 && errno == EINTR) {
  }
  return file;
}

Result<UniqueFd> replace_secret_file(const std::filesystem::path& path) {
  if (is_special_file(path)) return fail(kNotRegular);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(kNotRegular);
  if (::fchmod(fd.get(), 0600) != 0) return fail(os_error_text(errno));
  if (::ftruncate(fd.get(), 0) != 0) return fail(os_error_text(errno));
  return fd;
}

}  // namespace vesk
