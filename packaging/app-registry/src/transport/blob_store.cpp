#include "app_registry/blob_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>

#include <fmt/format.h>

#include "support/fs/atomic_file_at.hpp"
#include "support/fs/file_copy.hpp"
#include "support/fs/file_io.hpp"
#include "support/fs/unique_fd.hpp"
#include "support/fs/write_all.hpp"

namespace vesk {
namespace {

constexpr std::string_view kDataDir = "data";
constexpr std::string_view kTagsDir = "tags";
// Tag layout: magic, layout version, blob format, blob hash.
constexpr std::string_view kTagMagic = "VTAG";
constexpr std::uint8_t kTagVersion = 1;
constexpr std::size_t kReadChunk = 1 << 20;

std::unexpected<Error> os_failure(std::string_view what, int errnum) {
  return fail(fmt::format("{}: {}", what, os_error_text(errnum)));
}

bool is_link(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

Result<int> open_subdirectory(int parent, std::string_view name) {
  std::string text(name);
  if (::mkdirat(parent, text.c_str(), 0777) != 0 && errno != EEXIST) {
    return os_failure(fmt::format("create {}", name), errno);
  }
  int fd = ::openat(parent, text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return os_failure(fmt::format("open {}", name), errno);
  return fd;
}

// Writing to a blob's temporary file: the message names the step.
Result<void> write_whole(int fd, ByteView bytes) {
  if (auto written = write_all(fd, bytes); !written) {
    return fail("write: " + written.error().message());
  }
  return {};
}

std::unexpected<Error> step_failure(const AtomicFileAt::Failure& failure) {
  return os_failure(step_name(failure.step), failure.errnum);
}

// Temporary names may be taken by another store open on the same directory (in this
// process or another): a taken name moves on to the next one.
constexpr int kTemporaryAttempts = 64;

// A temporary file in `dir` that `write` has filled, and the final name it gave.
struct WrittenFile {
  AtomicFileAt file;
  std::string name;
};

Result<WrittenFile> write_temporary(int dir, const TempNamer& next_temporary,
                                    const std::function<Result<std::string>(int out)>& write) {
  auto file = AtomicFileAt::create(dir, next_temporary, kTemporaryAttempts, 0644);
  if (!file) return step_failure(file.error());
  auto name = write(file->fd());
  if (!name) return std::unexpected(name.error());
  return WrittenFile{std::move(*file), std::move(*name)};
}

// Flushes the temporary file and renames it to `name`, then flushes the directory;
// `confirm`, when given, is asked last before the rename.
Result<void> commit_temporary(AtomicFileAt& file, std::string_view name,
                              const std::function<Result<void>()>& confirm) {
  if (auto sealed = file.seal(); !sealed) return step_failure(sealed.error());
  if (confirm) {
    if (auto confirmed = confirm(); !confirmed) return fail(std::move(confirmed.error()));
  }
  if (auto committed = file.commit(name); !committed) return step_failure(committed.error());
  return {};
}

// Puts a file that `write` fills into `dir`, atomically and durably
// (the temporary file is flushed, renamed, and the directory flushed; it is removed on
// failure). `write` gives the final name; `confirm`, when given, is asked last before
// the rename.
Result<std::string> write_durably(int dir, const TempNamer& next_temporary,
                                  const std::function<Result<std::string>(int out)>& write,
                                  const std::function<Result<void>()>& confirm = {}) {
  auto written = write_temporary(dir, next_temporary, write);
  if (!written) return std::unexpected(written.error());
  if (auto r = commit_temporary(written->file, written->name, confirm); !r) {
    return std::unexpected(r.error());
  }
  return std::move(written->name);
}

// Copies the first `size` bytes of `in` to `out` inside the kernel where it can.
Result<void> copy_whole(int in, std::uint64_t size, int out) {
  auto copied = copy_range(in, 0, out, size);
  if (!copied) return os_failure("copy", copied.error());
  if (*copied != size) return fail("read: the file is shorter than when it was opened");
  return {};
}

// Copies the first `size` bytes of `in` to `out`, hashing them on the way.
Result<Digest> copy_hashed(int in, std::uint64_t size, int out) {
  Bytes buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, kReadChunk)));
  Hasher hasher;
  for (std::uint64_t offset = 0; offset < size;) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, buffer.size()));
    ssize_t n = ::pread(in, buffer.data(), want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_failure("read", errno);
    if (n == 0) return fail("read: the file is shorter than when it was opened");
    ByteView piece = ByteView(buffer).first(static_cast<std::size_t>(n));
    hasher.update(piece);
    if (auto r = write_whole(out, piece); !r) return std::unexpected(r.error());
    offset += static_cast<std::uint64_t>(n);
  }
  return hasher.finish();
}

Bytes encode_tag(const StoredBlob& blob) {
  Bytes out = to_bytes(kTagMagic);
  out.push_back(kTagVersion);
  out.push_back(blob.format);
  append_bytes(out, blob.hash.bytes);
  return out;
}

// Whether the store already holds exactly the blob with `hash`.
bool holds_blob(const BlobStore& store, const Digest& hash, std::uint64_t size) {
  auto file = store.open_blob(hash);
  if (!file || !*file || (*file)->size() != size) return false;
  Hasher hasher;
  Bytes buffer(kReadChunk);
  for (std::uint64_t offset = 0; offset < size;) {
    auto n = (*file)->read_at(offset, buffer);
    if (!n || *n == 0) return false;
    hasher.update(ByteView(buffer).first(*n));
    offset += *n;
  }
  return hasher.finish() == hash;
}

}  // namespace

BlobFile::BlobFile(BlobFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

BlobFile& BlobFile::operator=(BlobFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

BlobFile::~BlobFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> BlobFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t got = 0;
  while (got < out.size() && offset + got < size_) {
    ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_failure("read blob", errno);
    if (n == 0) return fail("read blob: the file is shorter than when it was opened");
    got += static_cast<std::size_t>(n);
  }
  return got;
}

BlobStore::BlobStore(std::filesystem::path directory, int data_fd, int tags_fd)
    : directory_(std::move(directory)), data_fd_(data_fd), tags_fd_(tags_fd) {}

BlobStore::~BlobStore() {
  ::close(data_fd_);
  ::close(tags_fd_);
}

Result<std::shared_ptr<BlobStore>> BlobStore::load(const std::filesystem::path& directory) {
  // The store's own directory is not followed when it is a link, just as its data and
  // tags are not: a link planted there would carry every blob outside the registry.
  UniqueFd root(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) {
    int err = errno;
    if (is_link(directory)) {
      return os_failure(fmt::format("open store directory {}", display_path(directory)), ELOOP);
    }
    return os_failure("open store directory", err);
  }
  auto data = open_subdirectory(root.get(), kDataDir);
  if (!data) return std::unexpected(data.error());
  UniqueFd data_fd(*data);
  auto tags = open_subdirectory(root.get(), kTagsDir);
  if (!tags) return std::unexpected(tags.error());
  UniqueFd tags_fd(*tags);
  return std::make_shared<BlobStore>(directory, data_fd.release(), tags_fd.release());
}

Result<StoredBlob> BlobStore::add_bytes(Bytes bytes) {
  StoredBlob blob{hash_bytes(bytes), 0};
  if (!holds_blob(*this, blob.hash, bytes.size())) {
    if (auto stored = store_data(blob.hash, bytes); !stored) return std::unexpected(stored.error());
  }
  if (auto tagged = store_tag(blob); !tagged) return std::unexpected(tagged.error());
  return blob;
}

Result<StoredBlob> BlobStore::add_file(int fd, std::uint64_t size) {
  auto hash = store_file_data([&](int out) { return copy_hashed(fd, size, out); }, {});
  if (!hash) return std::unexpected(hash.error());
  StoredBlob blob{*hash, 0};
  if (auto tagged = store_tag(blob); !tagged) return std::unexpected(tagged.error());
  return blob;
}

Result<StoredBlob> BlobStore::add_hashed_file(int fd, std::uint64_t size, const Digest& hash,
                                              const std::function<Result<void>()>& unchanged) {
  auto copied = copy_file_in(fd, size);
  if (!copied) return std::unexpected(copied.error());
  return commit_copy(std::move(*copied), hash, unchanged);
}

Result<CopiedBlob> BlobStore::copy_file_in(int fd, std::uint64_t size) {
  // The name is the caller's to give, at the commit.
  auto copy = [&](int out) -> Result<std::string> {
    if (auto r = copy_whole(fd, size, out); !r) return std::unexpected(r.error());
    // Starts writing the copy back while the caller still checks the file, so the flush at
    // the commit has less left to wait for. Only a hint: the flush reports any failure.
    (void)::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
    return std::string();
  };
  auto written = write_temporary(
      data_fd_, [this] { return temporary_name(); }, copy);
  if (!written) return fail("store blob data: " + written.error().message());
  return CopiedBlob(std::move(written->file));
}

Result<StoredBlob> BlobStore::commit_copy(CopiedBlob copied, const Digest& hash,
                                          const std::function<Result<void>()>& unchanged) {
  if (auto r = commit_temporary(copied.file_, digest_text(hash), unchanged); !r) {
    return fail("store blob data: " + r.error().message());
  }
  StoredBlob blob{hash, 0};
  if (auto tagged = store_tag(blob); !tagged) return std::unexpected(tagged.error());
  return blob;
}

// The blob is named after the hash that `copy` gives for what it wrote; `confirm`, when
// given, is asked last before the rename.
Result<Digest> BlobStore::store_file_data(const std::function<Result<Digest>(int out)>& copy,
                                          const std::function<Result<void>()>& confirm) {
  std::optional<Digest> hash;
  auto write = [&](int out) -> Result<std::string> {
    auto copied = copy(out);
    if (!copied) return fail(std::move(copied.error()));
    hash = *copied;
    return digest_text(*hash);
  };
  auto stored = write_durably(
      data_fd_, [this] { return temporary_name(); }, write, confirm);
  if (!stored) return fail("store blob data: " + stored.error().message());
  return *hash;
}

Result<std::optional<BlobFile>> BlobStore::open_blob(const Digest& hash) const {
  std::string name = digest_text(hash);
  // Only a regular file under the blob's name is the blob: a link (ELOOP), a directory or a
  // FIFO there is not the store's, and the blob counts as absent until it is added again.
  // Non-blocking, so that a FIFO is not waited on.
  int fd = ::openat(data_fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP) return std::optional<BlobFile>();
    return os_failure("open blob", errno);
  }
  UniqueFd guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_failure("open blob", errno);
  if (!S_ISREG(st.st_mode)) return std::optional<BlobFile>();
  return std::optional<BlobFile>(BlobFile(guard.release(), static_cast<std::uint64_t>(st.st_size)));
}

Result<void> BlobStore::store_data(const Digest& hash, ByteView bytes) {
  auto write = [&](int out) -> Result<std::string> {
    if (auto written = write_whole(out, bytes); !written) return fail(std::move(written.error()));
    return digest_text(hash);
  };
  auto written = write_durably(
      data_fd_, [this] { return temporary_name(); }, write);
  if (!written) return fail("store blob data: " + written.error().message());
  return {};
}

Result<void> BlobStore::store_tag(const StoredBlob& blob) {
  // One tag per blob, named after it: adding a blob again renews its tag.
  const Bytes tag = encode_tag(blob);
  auto write = [&](int out) -> Result<std::string> {
    if (auto written = write_whole(out, tag); !written) return fail(std::move(written.error()));
    return "blob-" + digest_text(blob.hash);
  };
  auto written = write_durably(
      tags_fd_, [this] { return temporary_name(); }, write);
  if (!written) return fail("store blob tag: " + written.error().message());
  return {};
}

std::string BlobStore::temporary_name() {
  return fmt::format(".tmp-{}-{}", ::getpid(), counter_.fetch_add(1));
}

}  // namespace vesk
