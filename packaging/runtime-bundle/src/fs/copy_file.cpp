#include "runtime_bundle/fs/copy_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "support/fs/file_copy.hpp"
#include "support/fs/open_regular_file.hpp"

namespace vesk {
namespace {

constexpr const char* kNotRegular =
    "the source path is neither a regular file nor a symlink to a regular file";
constexpr const char* kSameFile = "the source and the destination are the same file";
constexpr const char* kNotRegularDestination = "the destination path is not a regular file";

// The source, links followed: its path comes from the user or the host's own tables.
std::expected<OpenedFile, BundleError> open_source(const std::string& source) {
  auto file = open_regular_file(source, FinalLink::Follow);
  if (file) return std::move(*file);
  const FsError& error = file.error();
  if (error.kind == FsError::Kind::NotRegular || error.errnum == EISDIR) {
    return std::unexpected(BundleError::io(kNotRegular));
  }
  return std::unexpected(BundleError::os(error.errnum));
}

}  // namespace

std::expected<void, BundleError> copy_file(const std::string& source, int dir_fd,
                                           const std::string& name) {
  auto in = open_source(source);
  if (!in) return std::unexpected(in.error());
  const struct stat& source_st = in->status;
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
  // No further than the size the source had when opened, so one that keeps growing
  // cannot fill the disk.
  auto copied =
      copy_range(in->fd.get(), 0, out->get(), static_cast<std::uint64_t>(source_st.st_size));
  if (!copied) return std::unexpected(BundleError::os(copied.error().errnum));
  return {};
}

std::expected<UniqueFd, BundleError> open_destination(int dir_fd, const std::string& name,
                                                      mode_t mode, ReplacedMode replaced) {
  auto fd = create_fresh_file_at(dir_fd, name.c_str(), mode, replaced);
  if (fd) return std::move(*fd);
  if (fd.error().kind == FsError::Kind::NotRegular) {
    return std::unexpected(BundleError::io(kNotRegularDestination));
  }
  return std::unexpected(BundleError::os(fd.error().errnum));
}

}  // namespace vesk
