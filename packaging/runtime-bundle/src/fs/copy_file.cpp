#include "runtime_bundle/fs/copy_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <fmt/format.h>

#include "support/core/quote.hpp"
#include "support/fs/write_all.hpp"

namespace vesk {
namespace {

constexpr const char* kNotRegular =
    "the source path is neither a regular file nor a symlink to a regular file";
constexpr const char* kSameFile = "the source and the destination are the same file";
constexpr const char* kNotRegularDestination = "the destination path is not a regular file";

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
  while (true) {
    ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(BundleError::os(errno));
    }
    if (n == 0) return {};
    if (auto written = write_all(to, as_bytes({buffer, static_cast<std::size_t>(n)})); !written) {
      return std::unexpected(BundleError::os(written.error().errnum));
    }
  }
}

}  // namespace

std::expected<void, BundleError> copy_file(const std::string& source, int dir_fd,
                                           const std::string& name) {
  struct stat source_st {};
  auto in = open_source(source, source_st);
  if (!in) return std::unexpected(in.error());
  mode_t mode = source_st.st_mode & 07777;
  // Compared with the source before the destination's place is taken.
  struct stat dest_st {};
  if (::fstatat(dir_fd, name.c_str(), &dest_st, AT_SYMLINK_NOFOLLOW) == 0 &&
      dest_st.st_dev == source_st.st_dev && dest_st.st_ino == source_st.st_ino) {
    return std::unexpected(BundleError::io(kSameFile));
  }
  // The copy takes the source's bits, not those of the file it replaces.
  auto out = open_destination(dir_fd, name, mode, ReplacedMode::New);
  if (!out) return std::unexpected(out.error());
  if (::fchmod(out->get(), mode) != 0) return std::unexpected(BundleError::os(errno));
  return copy_bytes(in->get(), out->get());
}

std::expected<UniqueFd, BundleError> open_destination(int dir_fd, const std::string& name,
                                                      mode_t mode, ReplacedMode replaced) {
  auto fd = create_fresh_file_at(dir_fd, name.c_str(), mode, replaced);
  if (fd) return std::move(*fd);
  if (fd.error().kind == FsError::Kind::NotRegular) {
    return std::unexpected(BundleError::io(kNotRegularDestination));
  }
  if (fd.error().kind == FsError::Kind::Contended) {
    return std::unexpected(
        BundleError::io(fmt::format("{}: {}", shown_value(name), fd.error().text())));
  }
  return std::unexpected(BundleError::os(fd.error().errnum));
}

}  // namespace vesk
