#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "package_format/model/digest.hpp"
#include "support/core/bytes.hpp"
#include "support/core/error.hpp"
#include "support/fs/made_directories.hpp"
#include "support/fs/temporary_file.hpp"
#include "support/fs/unique_fd.hpp"

namespace vesk {

// A blob as the store knows it: its BLAKE3 hash and its format.
struct StoredBlob {
  Digest hash;
  std::uint8_t format = 0;

  friend bool operator==(const StoredBlob&, const StoredBlob&) = default;
};

// One stored blob opened for reading; the descriptor closes with it.
class BlobFile {
 public:
  BlobFile(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}

  std::uint64_t size() const { return size_; }

  // Reads up to `out.size()` bytes at `offset`; fewer only at the end of the blob.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

 private:
  UniqueFd fd_;
  std::uint64_t size_ = 0;
};

// A file's bytes copied into a temporary file of the store, neither flushed nor named yet
// (`BlobStore::copy_file_in`), with the hash of the very bytes written there; the
// temporary file goes with it unless it is committed.
class CopiedBlob {
 public:
  CopiedBlob(CopiedBlob&&) noexcept = default;

  const Digest& hash() const { return hash_; }

 private:
  friend class BlobStore;
  CopiedBlob(TemporaryFile file, const Digest& hash) : file_(std::move(file)), hash_(hash) {}
  TemporaryFile file_;
  Digest hash_;
};

// A content-addressed blob store in one directory:
//   data/<64 hex>   the bytes of each blob, named by their BLAKE3 hash
//   tags/blob-<hex> one small file per blob that keeps it
// Files are written beside their final name, flushed and renamed into place,
// so a crash leaves either the whole file or none. Peers name blobs by hash
// only; the store turns a hash into a file name itself.
// A blob is held while a regular file holds its data; the tags are written to keep
// blobs and never read back. So a tag whose data is gone, or anything else in these
// directories that is not the store's, blocks nothing and is not removed: the blob it
// names counts as absent until it is added again. Only a directory at the very name that a
// blob or its tag takes keeps that one blob out, since no rename replaces it: adding the
// blob fails with the directory's path, for the registry's owner to clear.
class BlobStore {
 public:
  // Opens the store in an existing directory, creating its subdirectories; nothing
  // in them is read until it is asked for.
  static Result<std::shared_ptr<BlobStore>> load(const std::filesystem::path& directory);
  // The same in the directory open as `root`, at `directory` (for messages only), which
  // is reached through that descriptor alone; the subdirectories it makes are entered in
  // `made`, for a caller that takes them back when it fails.
  static Result<std::shared_ptr<BlobStore>> load_in(UniqueFd root, std::filesystem::path directory,
                                                    MadeDirectories& made);

  // Stores `bytes` as one raw blob and tags it; returns once both are on disk.
  Result<StoredBlob> add_bytes(Bytes bytes);

  // Stores the first `size` bytes of the open file `fd` as one raw blob under the hash the
  // caller judged the file by, in two halves, so that it may read the file while the store
  // copies it: `copy_file_in` copies the bytes into a temporary file and hashes them in the
  // same read (safe to run on a thread of its own; it fails when the file holds fewer
  // bytes), and `commit_copy` flushes it, asks `unchanged`, names it `hash` and tags it, and
  // returns once both are on disk. A copy whose own hash is not `hash` (the file was
  // rewritten in place, which its status need not show) never takes that name: the commit
  // fails and the copy is removed, as it is when `unchanged` fails. `unchanged` is asked
  // once the copy is on disk and before it takes its name.
  Result<CopiedBlob> copy_file_in(int fd, std::uint64_t size);
  Result<StoredBlob> commit_copy(CopiedBlob copied, const Digest& hash,
                                 const std::function<Result<void>()>& unchanged);

  // The blob with `hash`, or none when the store does not hold it (nothing, or no
  // regular file, under its name).
  Result<std::optional<BlobFile>> open_blob(const Digest& hash) const;

  const std::filesystem::path& directory() const { return directory_; }

  BlobStore(std::filesystem::path directory, UniqueFd data_fd, UniqueFd tags_fd)
      : directory_(std::move(directory)),
        data_fd_(std::move(data_fd)),
        tags_fd_(std::move(tags_fd)) {}
  BlobStore(const BlobStore&) = delete;
  BlobStore& operator=(const BlobStore&) = delete;

 private:
  Result<void> store_data(const Digest& hash, ByteView bytes);
  Result<void> store_tag(const StoredBlob& blob);
  FsResult<TemporaryFile> create_temporary(int dir);
  Result<void> put(int dir, std::string_view folder, const std::string& name, ByteView bytes);

  std::filesystem::path directory_;
  UniqueFd data_fd_;
  UniqueFd tags_fd_;
  std::atomic<std::uint64_t> counter_{0};
};

}  // namespace vesk
