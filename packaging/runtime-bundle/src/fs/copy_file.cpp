#include "runtime_bundle/fs/copy_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "support/core/hex.hpp"
#include "support/core/quote.hpp"
#include "support/core/utf8.hpp"
#include "support/crypto/copy_and_hash.hpp"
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

// Whether `fd` has a byte at `offset`. Some kernel files read only in whole words
// (/proc/self/pagemap takes multiples of 8 bytes), so the probe asks for a few.
bool has_byte_at(int fd, std::uint64_t offset) {
  char bytes[64];
  return ::pread(fd, bytes, sizeof bytes, static_cast<off_t>(offset)) > 0;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the source's status moved since it was opened as `opened`. Its change time counts:
// a program that rewrites a file in place and puts its modification time back (rsync
// --inplace, touch -r) cannot put that one back.
bool status_moved(int fd, const struct stat& opened) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return false;
  return now.st_size != opened.st_size || !same_time(now.st_mtim, opened.st_mtim) ||
         !same_time(now.st_ctim, opened.st_ctim);
}

// The source as the user or the host's table named it, for a message.
std::string shown_source(const std::string& source) {
  return shown_value(lossy_utf8(source));
}

BundleError source_changed(const std::string& source) {
  return BundleError::io(
      fmt::format("the source {} changed while it was copied", shown_source(source)));
}

// Why a source did not hold as many bytes as it reported when it was opened: it changed
// since, or the file system reports a size that is not its length (a kernel file).
BundleError length_mismatch(const std::string& source, int fd, const struct stat& opened) {
  if (status_moved(fd, opened)) return source_changed(source);
  return BundleError::io(
      fmt::format("the size the file system reports for the source {} ({} bytes) is not its length",
                  shown_source(source), opened.st_size));
}

// Copies the source, which `status` describes as it was opened, and hashes the bytes
// written in the same read.
std::expected<FileHash, BundleError> copy_and_hash_source(const std::string& source, int in,
                                                          const struct stat& status, int out) {
  // No further than the size the source had when opened, so one that never ends (a kernel
  // file) cannot fill the disk; a source that is not that long is refused, never copied in
  // part.
  const auto size = static_cast<std::uint64_t>(status.st_size);
  auto copied = copy_and_hash(in, 0, size, out);
  if (!copied) return std::unexpected(BundleError::os(copied.error().errnum));
  if (!*copied || has_byte_at(in, size)) {
    return std::unexpected(length_mismatch(source, in, status));
  }
  // Bytes of the source may have changed under the copy with its length: the hash is then
  // that of a copy that is neither the old source nor the new one.
  if (status_moved(in, status)) return std::unexpected(source_changed(source));
  return FileHash{encode_hex(**copied), size};
}

}  // namespace

std::expected<FileHash, BundleError> copy_file(const std::string& source, int dir_fd,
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
  // The copy takes the source's bits, not those of the file it replaces. One that is not
  // what was judged, or not whole, does not stay, whatever ends it.
  auto out = open_destination(dir_fd, name, mode, ReplacedMode::New);
  if (!out) return std::unexpected(out.error());
  if (::fchmod(out->fd(), mode) != 0) return std::unexpected(BundleError::os(errno));
  auto copied = copy_and_hash_source(source, in->fd.get(), source_st, out->fd());
  if (copied) out->keep();
  return copied;
}

std::expected<PendingFile, BundleError> open_destination(int dir_fd, const std::string& name,
                                                         mode_t mode, ReplacedMode replaced) {
  auto fd = PendingFile::create_at(dir_fd, name, mode, replaced);
  if (fd) return std::move(*fd);
  if (fd.error().kind == FsError::Kind::NotRegular) {
    return std::unexpected(BundleError::io(kNotRegularDestination));
  }
  return std::unexpected(output_error(fd.error(), name));
}

BundleError output_error(const FsError& error, std::string_view path) {
  if (error.kind == FsError::Kind::Contended) {
    return BundleError::io(fmt::format("{}: {}", shown_value(path), error.text()));
  }
  return BundleError::os(error.errnum);
}

}  // namespace vesk
