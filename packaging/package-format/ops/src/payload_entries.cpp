#include "package_format/ops/payload_entries.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "package_format/payload/payload_open.hpp"
#include "support/core/io_block.hpp"
#include "support/fs/file_io.hpp"

namespace vesk {
namespace {

bool is_regular_of_size(int fd, std::uint64_t size) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<std::uint64_t>(st.st_size) == size;
}

}  // namespace

PayloadEntries::PayloadEntries(std::filesystem::path payload_dir,
                               const std::map<Digest, PayloadSource>& files)
    : payload_dir_(std::move(payload_dir)), files_(files), buffer_(kIoBlock) {}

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
  const Error changed(
      fmt::format("payload file {} changed while packing", display_path(path_of(source))));
  UniqueFd fd(open(source));
  if (fd.get() < 0 || !is_regular_of_size(fd.get(), source.size)) return fail(changed);
  if (auto r = archive.begin_entry("blobs/" + digest_text(digest), source.size); !r) return r;
  Hasher hasher;
  std::uint64_t seen = 0;
  while (true) {
    // One read more than the size shows a file that grew.
    ssize_t n = ::read(fd.get(), buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return fail(Error(os_error(errno))
                      .context(fmt::format("read payload file {}", display_path(path_of(source)))));
    }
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

int PayloadEntries::open(const PayloadSource& source) {
  if (source.relative_path.empty()) return open_single_payload_file(payload_dir_);
  if (!root_) root_ = UniqueFd(open_payload_dir(payload_dir_));
  if (!root_) return -1;
  return open_payload_file(root_.get(), source.relative_path);
}

std::filesystem::path PayloadEntries::path_of(const PayloadSource& source) const {
  if (source.relative_path.empty()) return payload_dir_;
  return payload_dir_ / source.relative_path;
}

}  // namespace vesk
