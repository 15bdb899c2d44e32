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

#include "support/crypto/copy_and_hash.hpp"
#include "support/fs/file_io.hpp"
#include "support/fs/is_link.hpp"
#include "support/fs/open_regular_file.hpp"
#include "support/fs/read_at.hpp"
#include "support/fs/temporary_file.hpp"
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

// The store's folder `name` in the store's directory `parent`, at `path`. A link there is
// not followed, just as the store's own directory is not; the message says it is one, for
// "Not a directory" would send the owner looking for a file. A folder made is entered in
// `made`, where there is one.
Result<UniqueFd> open_subdirectory(int parent, std::string_view name,
                                   const std::filesystem::path& path, MadeDirectories* made) {
  std::string text(name);
  const bool making = ::mkdirat(parent, text.c_str(), 0777) == 0;
  if (!making && errno != EEXIST) {
    return os_failure(fmt::format("create {}", name), errno);
  }
  UniqueFd fd(::openat(parent, text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd && making && made != nullptr) made->add(parent, text, fd.get());
  if (!fd) {
    const int err = errno;
    if (is_link_at(parent, text.c_str())) {
      return fail(fmt::format("open {}: {} is a symbolic link, which the store does not follow",
                              name, display_path(path)));
    }
    return os_failure(fmt::format("open {}", name), err);
  }
  return fd;
}

// A failure of writing a blob's file through its temporary file, named by its step: the
// store's own files are no business of the user's, the step is.
std::string step_text(const FsError& failure) {
  std::string_view step = step_name(failure.step);
  return fmt::format("{}: {}", step.empty() ? "write its bytes" : step, failure.text());
}

std::unexpected<Error> step_failure(const FsError& failure) {
  return fail(step_text(failure));
}

// Writing to a blob's temporary file.
Result<void> write_whole(int fd, ByteView bytes) {
  if (auto written = write_all(fd, bytes); !written) return step_failure(written.error());
  return {};
}

// A failed commit of a file meant for `path`. No rename replaces a directory (EISDIR): one
// standing at the file's name is not the store's, and the store removes nothing it did not
// make, so the message says so for the registry's owner to clear it.
std::unexpected<Error> commit_failure(const FsError& failure) {
  if (failure.step == FsError::Step::Rename && failure.errnum == EISDIR) {
    return fail(
        "a directory is in the way, which the store did not make and does not remove; "
        "remove it to store the blob");
  }
  return step_failure(failure);
}

// A failure to write the store's file at `path`, which it names: the blob store's
// directory tells the registry, the file's name the blob.
std::unexpected<Error> write_failure(const std::filesystem::path& path, const Error& error) {
  return fail(fmt::format("write {}: {}", display_path(path), error.message()));
}

// Temporary names may be taken by another store open on the same directory (in this
// process or another): a taken name moves on to the next one.
constexpr int kTemporaryAttempts = 64;

// Copies the first `size` bytes of `in` to `out`; the hash is that of the bytes written.
Result<Digest> copy_whole(int in, std::uint64_t size, int out) {
  auto copied = copy_and_hash(in, 0, size, out);
  if (!copied) return os_failure("copy its bytes", copied.error().errnum);
  if (!*copied) return fail("the file is shorter than when it was opened");
  return Digest{**copied};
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

// The store's subdirectories in its directory `root`, at `directory`.
Result<std::shared_ptr<BlobStore>> open_in(int root, std::filesystem::path directory,
                                           MadeDirectories* made) {
  auto data = open_subdirectory(root, kDataDir, directory / kDataDir, made);
  if (!data) return std::unexpected(data.error());
  auto tags = open_subdirectory(root, kTagsDir, directory / kTagsDir, made);
  if (!tags) return std::unexpected(tags.error());
  return std::make_shared<BlobStore>(std::move(directory), std::move(*data), std::move(*tags));
}

}  // namespace

Result<std::size_t> BlobFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (offset >= size_) return 0;
  out = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset)));
  auto got = read_at_full(fd_.get(), out, offset);
  if (!got) return os_failure("read blob", got.error().errnum);
  if (*got != out.size()) return fail("read blob: the file is shorter than when it was opened");
  return *got;
}

Result<std::shared_ptr<BlobStore>> BlobStore::load(const std::filesystem::path& directory) {
  // The store's own directory is not followed when it is a link, just as its data and
  // tags are not: a link planted there would carry every blob outside the registry.
  UniqueFd root(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) {
    int err = errno;
    if (is_link_at(AT_FDCWD, directory.c_str())) {
      return os_failure(fmt::format("open store directory {}", display_path(directory)), ELOOP);
    }
    return os_failure("open store directory", err);
  }
  return open_in(root.get(), directory, nullptr);
}

Result<std::shared_ptr<BlobStore>> BlobStore::load_in(UniqueFd root,
                                                      std::filesystem::path directory,
                                                      MadeDirectories& made) {
  return open_in(root.get(), std::move(directory), &made);
}

Result<StoredBlob> BlobStore::add_bytes(Bytes bytes) {
  // The store owns these bytes from here on, so the ones hashed are the ones written.
  StoredBlob blob{hash_bytes(bytes), 0};
  if (!holds_blob(*this, blob.hash, bytes.size())) {
    if (auto stored = store_data(blob.hash, bytes); !stored) return std::unexpected(stored.error());
  }
  if (auto tagged = store_tag(blob); !tagged) return std::unexpected(tagged.error());
  return blob;
}

Result<CopiedBlob> BlobStore::copy_file_in(int fd, std::uint64_t size) {
  // Its name is its hash, which only the copy tells: the message names the store.
  auto copy_failure = [&](std::string_view cause) {
    return fail(
        fmt::format("copy the file into the blob store {}: {}", display_path(directory_), cause));
  };
  auto file = create_temporary(data_fd_.get());
  if (!file) {
    return copy_failure(fmt::format("create a temporary file there: {}", file.error().text()));
  }
  auto hash = copy_whole(fd, size, file->fd());
  if (!hash) return copy_failure(hash.error().message());
  // Starts writing the copy back while the caller still checks the file, so the flush at
  // the commit has less left to wait for. Only a hint: the flush reports any failure.
  (void)::sync_file_range(file->fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
  return CopiedBlob(std::move(*file), *hash);
}

Result<StoredBlob> BlobStore::commit_copy(CopiedBlob copied, const Digest& hash,
                                          const std::function<Result<void>()>& unchanged) {
  TemporaryFile& file = copied.file_;
  auto committed = [&]() -> Result<void> {
    // A copy never takes a name that is not its own hash; it goes with `copied`.
    if (copied.hash() != hash) {
      return fail("the copy does not hash to its name");
    }
    if (auto sealed = file.seal(); !sealed) return step_failure(sealed.error());
    if (auto confirmed = unchanged(); !confirmed) return confirmed;
    const std::string name = digest_text(hash);
    if (auto renamed = file.commit(name); !renamed) return commit_failure(renamed.error());
    return {};
  }();
  if (!committed)
    return write_failure(directory_ / kDataDir / digest_text(hash), committed.error());
  StoredBlob blob{hash, 0};
  if (auto tagged = store_tag(blob); !tagged) return std::unexpected(tagged.error());
  return blob;
}

Result<std::optional<BlobFile>> BlobStore::open_blob(const Digest& hash) const {
  std::string name = digest_text(hash);
  // Only a regular file under the blob's name is the blob: a link, a directory or a FIFO
  // there is not the store's, and the blob counts as absent until it is added again.
  auto file = open_regular_file_at(data_fd_.get(), name.c_str(), FinalLink::Refuse);
  if (file) {
    const auto size = static_cast<std::uint64_t>(file->status.st_size);
    return std::optional<BlobFile>(BlobFile(std::move(file->fd), size));
  }
  const FsError& error = file.error();
  if (error.kind == FsError::Kind::NotRegular || error.errnum == ENOENT || error.errnum == ELOOP ||
      error.errnum == EISDIR) {
    return std::optional<BlobFile>();
  }
  return os_failure("open blob", error.errnum);
}

Result<void> BlobStore::store_data(const Digest& hash, ByteView bytes) {
  return put(data_fd_.get(), kDataDir, digest_text(hash), bytes);
}

Result<void> BlobStore::store_tag(const StoredBlob& blob) {
  // One tag per blob, named after it: adding a blob again renews its tag.
  return put(tags_fd_.get(), kTagsDir, "blob-" + digest_text(blob.hash), encode_tag(blob));
}

FsResult<TemporaryFile> BlobStore::create_temporary(int dir) {
  const TemporaryName name = [this](int) {
    return fmt::format(".tmp-{}-{}", ::getpid(), counter_.fetch_add(1));
  };
  return TemporaryFile::create_at(dir, name, kTemporaryAttempts, {0644});
}

// `bytes` under `name` in `dir`, the store's folder `folder`, through a temporary file of
// the store. A failure names the file and the step.
Result<void> BlobStore::put(int dir, std::string_view folder, const std::string& name,
                            ByteView bytes) {
  auto written = [&]() -> Result<void> {
    auto file = create_temporary(dir);
    if (!file) return step_failure(file.error());
    if (auto r = write_whole(file->fd(), bytes); !r) return r;
    if (auto committed = file->commit(name); !committed) return commit_failure(committed.error());
    return {};
  }();
  if (!written) return write_failure(directory_ / folder / name, written.error());
  return {};
}

}  // namespace vesk
