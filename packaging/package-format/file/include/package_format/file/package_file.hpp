#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "package_format/model/blob_map.hpp"
#include "package_format/model/digest.hpp"
#include "support/core/error.hpp"
#include "support/fs/unique_fd.hpp"

namespace vesk {

// Where an entry's body lies in the package file.
struct BodyPlace {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// A "blobs/" body: the digest of its bytes, and where it lies.
struct PayloadBody {
  Digest digest;
  BodyPlace place;
};

// A package file opened for reading, and the one reader of the package layout that works
// on a file: an index of its entries with their places, built in one pass. The small
// blobs ("signed-root", "manifest.toml", "collection.zrc") are held whole; a "blobs/"
// body stays in the file and is read, copied or hashed by range when a step needs it,
// so memory does not grow with the payload.
//
// A body is known by the digest of its own bytes, never by its name, as a package read
// into memory knows it: a "blobs/" name is not looked at, and every body counts, also
// when another entry has the same name.
//
// The file is checked at every step against what was indexed: a range that reads short,
// bytes that no longer hash to what was found, or a file whose size, modification time or
// change time moved since it was opened fail with "package file changed while it was read".
class PackageFile final : public BlobSource {
 public:
  // How the indexing pass treats "blobs/" bodies.
  enum class Payload {
    // Passed over: only the small blobs are found, wherever they lie (a body under a
    // "blobs/" name is hashed only when a small blob is not where its own name says).
    // Nothing is known of the payload.
    Skip,
    // Hashed in the same pass, on the process's workers: each is known by its digest.
    Hash,
    // The same, and the whole file is hashed beside them (`file_digest`).
    HashAll,
  };

  // Whose checks and messages the indexing pass has.
  enum class Wording {
    // `read_package`'s: the tar reader's own errors, "read tar entry", "zpak.toml not
    // UTF-8", "toml decode zpak.toml", ".zpak is missing zpak.toml", "bad package id {:?}:
    // {}" with the id error's message; any format.
    File,
    // `load_package`'s: "read zpak tar entry" and "read zpak tar entry body" over the tar
    // reader's errors, "decode zpak.toml", format 1 only ("unsupported zpak format {};
    // expected {}"), "bad package id {:?}: {:?}" with the id error's diagnostic form.
    Loaded,
  };

  // Opens and indexes `path`: "open {}" over the system's error (also for something that
  // is not a regular file), then the indexing pass's own failures.
  static Result<PackageFile> open(const std::filesystem::path& path, Payload payload,
                                  Wording wording = Wording::File);

  // Opens `path` without indexing it yet; a failure is the system's error alone. A FIFO or
  // device does not hang the open and is refused, as is a directory.
  static Result<PackageFile> open_unindexed(const std::filesystem::path& path);
  // The same, a failure put as `open` puts it.
  static Result<PackageFile> open_named(const std::filesystem::path& path);
  // The indexing pass, once. Where memory runs out for it: "read {}" with the path over
  // the system's error.
  Result<void> index(Payload payload, Wording wording);

  const PackageId& package_id() const { return package_id_; }
  const std::filesystem::path& path() const { return path_; }
  int fd() const { return file_.get(); }
  // The file's length when it was opened.
  std::uint64_t size() const { return static_cast<std::uint64_t>(opened_.st_size); }
  // The file's permission bits when it was opened.
  mode_t permissions() const { return opened_.st_mode & 0777; }
  // The bodies of "signed-root", "manifest.toml" and "collection.zrc".
  const BlobMap& held() const { return held_; }
  // Every "blobs/" body, sorted by digest, one per digest (the first in the file); a
  // digest that is also held is read from memory. Empty with `Payload::Skip`.
  std::span<const PayloadBody> payload() const { return payload_; }
  // BLAKE3 of the whole file, with `Payload::HashAll`.
  const std::optional<Digest>& file_digest() const { return file_digest_; }

  // A range of the file, read in full: fails as a changed file when it reads short.
  Result<Bytes> read_range(const BodyPlace& place) const;

  // Fails when the file's device, inode, size, modification time or change time moved
  // since it was opened, as GNU tar judges a file "changed as we read it". The change time
  // is what a writer that puts the modification time back (rsync --inplace -t, touch -r)
  // cannot put back, and a change of the file's mode counts as a change too. Only when the
  // file's count of names moved (a name made, or its name dropped, as by a package
  // unpacked over itself), which moves that time and no byte, is the change time let go.
  // Every command that writes or signs from the file asks this after its last read of it.
  Result<void> check_unchanged() const;

  // The message of a file that moved under the reader.
  std::string changed_message() const;
  // The same naming the file, as the caller named it, for a command whose message would
  // otherwise name nothing: "package file {} changed while it was read".
  std::string changed_message_naming_it() const;

  std::expected<std::optional<Bytes>, BlobStoreError> get_blob(const Digest& digest) const override;
  const Bytes* held_blob(const Digest& digest) const override { return held_.find(digest); }
  BlobChecks check_blobs(std::span<const Digest> digests) const override;
  SizeResult blob_size(const Digest& digest) const override;
  // Copies by range and hashes the bytes written in the same read: a body that no longer
  // hashes to `digest` (the file was rewritten in place) fails as a changed file, written
  // in part or whole.
  std::expected<bool, CopyError> copy_blob(const Digest& digest, int fd) const override;

  PackageFile(PackageFile&&) noexcept = default;
  PackageFile& operator=(PackageFile&&) noexcept = default;

 private:
  PackageFile() = default;

  Result<void> index_once(Payload payload, Wording wording);
  Result<void> walk_entries(Payload payload, Wording wording, std::vector<BodyPlace>& skipped);
  Result<void> find_small_blobs(std::span<const BodyPlace> skipped);
  const BodyPlace* find_place(const Digest& digest) const;
  // Whether `place` lies within the length the file had when it was opened.
  bool within_file(const BodyPlace& place) const;

  std::filesystem::path path_;
  UniqueFd file_;
  struct stat opened_ {};
  PackageId package_id_;
  BlobMap held_;
  std::vector<PayloadBody> payload_;
  std::optional<Digest> file_digest_;
};

}  // namespace vesk
