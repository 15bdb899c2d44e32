#include "package_format/ops/payload_entries.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "package_format/payload/payload_open.hpp"
#include "support/core/io_block.hpp"
#include "support/core/quote.hpp"
#include "support/fs/file_io.hpp"

namespace vesk {

PayloadEntries::PayloadEntries(std::filesystem::path payload_dir,
                               const std::map<Digest, PayloadSource>& files)
    : payload_dir_(std::move(payload_dir)), files_(files) {}

std::vector<Digest> PayloadEntries::digests() const {
  std::vector<Digest> digests;
  digests.reserve(files_.size());
  for (const auto& [digest, source] : files_) digests.push_back(digest);
  return digests;
}

Result<std::size_t> PayloadEntries::write(tar::Writer& archive, std::span<const Digest> next) {
  const Digest& digest = next.front();
  const std::string name = "blobs/" + digest_text(digest);
  if (auto r = copy(archive, files_.at(digest), digest); !r) {
    return fail(entry_write_failure(archive, std::move(r.error()), name));
  }
  return 1;
}

Result<void> PayloadEntries::copy(tar::Writer& archive, const PayloadSource& source,
                                  const Digest& digest) {
  // The names below the payload directory are not the user's own.
  const std::string path = shown_value(display_path(path_of(source)));
  const Error changed(fmt::format("payload file {} changed while packing", path));
  auto fd = open(source);
  if (!fd && replaced(source)) return fail(changed);
  if (!fd) return fail(os_error(fd.error()).context(fmt::format("open payload file {}", path)));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) {
    return fail(os_error(errno).context(fmt::format("stat payload file {}", path)));
  }
  // The size the file system reports is not compared: some report none, or a page, for a
  // file of other length (procfs, sysfs). What counts is what reads back, as it was hashed.
  if (!S_ISREG(st.st_mode)) return fail(changed);
  if (auto r = archive.begin_entry("blobs/" + digest_text(digest), source.size); !r) return r;
  // Made at the first copy, inside the write, whose failure a shortage of memory becomes.
  if (buffer_.empty()) buffer_.resize(kIoBlock);
  Hasher hasher;
  std::uint64_t seen = 0;
  while (true) {
    // One read more than the size shows a file that grew.
    ssize_t n = ::read(fd->get(), buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error(errno).context(fmt::format("read payload file {}", path)));
    if (n == 0) break;
    const ByteView piece = ByteView(buffer_).first(static_cast<std::size_t>(n));
    seen += piece.size();
    if (seen > source.size) return fail(changed);
    hasher.update(piece);
    if (auto r = archive.append_body(piece); !r) return r;
    // A regular file reads short only at its end: no read is needed to find it.
    if (seen == source.size && static_cast<std::size_t>(n) < buffer_.size()) break;
  }
  if (seen != source.size || hasher.finish() != digest) return fail(changed);
  return archive.end_entry();
}

// The errno of a failed opening; the directory is opened once, for every file below it.
std::expected<UniqueFd, int> PayloadEntries::open(const PayloadSource& source) {
  if (!root_) root_ = UniqueFd(open_payload_dir(payload_dir_));
  if (!root_) return std::unexpected(errno);
  UniqueFd fd(open_payload_file(root_.get(), source.relative_path));
  if (!fd) return std::unexpected(errno);
  return fd;
}

// After a failed opening: whether the file that packing hashed has left its path, for none
// or another file (a link, a FIFO, other bytes under a new inode). A failure to look
// that says nothing of the file (no permission) is no sign of a change.
bool PayloadEntries::replaced(const PayloadSource& source) const {
  const std::filesystem::path path = path_of(source);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
  return !S_ISREG(st.st_mode) || st.st_dev != source.device || st.st_ino != source.inode;
}

std::filesystem::path PayloadEntries::path_of(const PayloadSource& source) const {
  return payload_dir_ / source.relative_path;
}

}  // namespace vesk
