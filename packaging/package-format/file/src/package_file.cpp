#include "package_format/file/package_file.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include <fmt/format.h>

#include "body_hashing.hpp"
#include "file_source.hpp"
#include "package_format/file/package_entries.hpp"
#include "package_format/model/blob_lookup.hpp"
#include "package_format/model/package_descriptor.hpp"
#include "package_format/model/signed_root.hpp"
#include "support/core/quote.hpp"
#include "support/crypto/copy_and_hash.hpp"
#include "support/fs/file_io.hpp"
#include "support/fs/open_regular_file.hpp"
#include "support/fs/read_at.hpp"
#include "support/tar/reader.hpp"

namespace vesk {
namespace {

// Takes each content body into the index: the small blobs held, "blobs/" bodies placed and,
// with `hashing`, handed to it to be hashed.
class Indexer final : public ContentBodies {
 public:
  Indexer(FileSource& source, BlobMap& held, BodyHashing* hashing, std::vector<BodyPlace>& skipped)
      : source_(source), held_(held), hashing_(hashing), skipped_(skipped) {}

  std::expected<bool, tar::TarError> take(tar::Reader& archive, const tar::Entry& entry,
                                          std::string_view name) override {
    if (!name.starts_with("blobs/")) return hold(archive, entry);
    const BodyPlace place{source_.position(), entry.size};
    const std::optional<std::uint64_t> left = source_.remaining();
    if (!left || *left < place.size)
      return true;  // the walk passes over it, and finds it cut short
    if (hashing_) {
      hashing_->add(place);
    } else {
      skipped_.push_back(place);
    }
    return true;
  }

  std::expected<void, BlobStoreError> finish() override { return {}; }

 private:
  std::expected<bool, tar::TarError> hold(tar::Reader& archive, const tar::Entry& entry) {
    auto body = archive.read_body();
    if (!body) return std::unexpected(body.error());
    if (body->size() != entry.size) return false;
    (void)held_.put_blob(std::move(*body));  // the map never fails
    return true;
  }

  FileSource& source_;
  BlobMap& held_;
  BodyHashing* hashing_;
  std::vector<BodyPlace>& skipped_;
};

// Sorted by digest for lookups; of bodies with one digest (the same bytes), the first in
// the file counts.
void sort_by_digest(std::vector<PayloadBody>& bodies) {
  auto before = [](const PayloadBody& a, const PayloadBody& b) {
    if (a.digest != b.digest) return a.digest < b.digest;
    return a.place.offset < b.place.offset;
  };
  std::sort(bodies.begin(), bodies.end(), before);
  auto same = [](const PayloadBody& a, const PayloadBody& b) { return a.digest == b.digest; };
  bodies.erase(std::unique(bodies.begin(), bodies.end(), same), bodies.end());
}

constexpr std::string_view kChanged = "package file changed while it was read";

// A read of the pass that failed: the system's error, or a short read (errno 0), which
// means the file is shorter than it was when opened.
Error failure_of(const ReadFailure& failure) {
  return failure.error != 0 ? os_error(failure.error) : Error(std::string(kChanged));
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What GNU tar compares to find a file "changed as we read it"; see `check_unchanged`.
// A name of the file made or dropped moves its change time but none of its bytes (a
// package unpacked over itself drops its own name), so when its count of names moved
// that time is let go; a writer that puts the modification time back leaves the names as
// they were.
bool same_bytes(const struct stat& a, const struct stat& b) {
  const bool names_moved = a.st_nlink != b.st_nlink;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         same_time(a.st_mtim, b.st_mtim) && (names_moved || same_time(a.st_ctim, b.st_ctim));
}

}  // namespace

Result<PackageFile> PackageFile::open_named(const std::filesystem::path& path) {
  auto file = open_unindexed(path);
  if (!file)
    return fail(std::move(file.error()).context(fmt::format("open {}", display_path(path))));
  return file;
}

Result<PackageFile> PackageFile::open(const std::filesystem::path& path, Payload payload,
                                      Wording wording) {
  auto file = open_named(path);
  if (!file) return file;
  if (auto indexed = file->index(payload, wording); !indexed) return fail(indexed.error());
  return file;
}

Result<PackageFile> PackageFile::open_unindexed(const std::filesystem::path& path) {
  // The user named the package file: a link to it is followed.
  auto opened = open_regular_file(path, FinalLink::Follow);
  if (!opened) return fail(opened.error().to_error());
  PackageFile file;
  file.opened_ = opened->status;
  file.path_ = path;
  file.file_ = std::move(opened->fd);
  return file;
}

Result<void> PackageFile::index(Payload payload, Wording wording) {
  // No memory for the pass (its blocks, the bodies held, the index) is a failure to read
  // the file, which it names.
  try {
    auto indexed = index_once(payload, wording);
    // Bytes that moved under the pass explain whatever it found wrong with them.
    if (!indexed && !check_unchanged()) return fail(changed_message());
    return indexed;
  } catch (const std::bad_alloc&) {
    return fail(os_error(ENOMEM).context(fmt::format("read {}", shown_value(display_path(path_)))));
  }
}

Result<void> PackageFile::index_once(Payload payload, Wording wording) {
  // The whole file is hashed on the workers while the walk reads its entries, as one more
  // body: a long one is hashed a block at a time on every worker.
  std::optional<BodyHashing> whole;
  if (payload == Payload::HashAll) {
    whole.emplace(file_.get());
    whole->add(BodyPlace{0, size()});
  }
  std::vector<BodyPlace> skipped;
  if (auto walked = walk_entries(payload, wording, skipped); !walked) return walked;
  if (payload == Payload::Skip) return find_small_blobs(skipped);
  if (!whole) return {};
  auto hashed = whole->finish();
  if (!hashed) return fail(failure_of(hashed.error()));
  file_digest_ = hashed->front().digest;
  return {};
}

Result<void> PackageFile::walk_entries(Payload payload, Wording wording,
                                       std::vector<BodyPlace>& skipped) {
  std::optional<BodyHashing> hashing;
  if (payload != Payload::Skip) hashing.emplace(file_.get());
  auto source = std::make_unique<FileSource>(file_.get(), size());
  FileSource& placed = *source;  // owned by the reader, asked for its position
  tar::Reader archive(std::move(source));
  Indexer indexer(placed, held_, hashing ? &*hashing : nullptr, skipped);
  const PackageReadMessages& messages =
      wording == Wording::File ? kFileReadMessages : kLoadedReadMessages;
  auto descriptor = walk_package_entries(archive, messages, indexer);
  if (!descriptor) return fail(descriptor.error());
  auto id = wording == Wording::File ? declared_package_id_of(*descriptor)
                                     : loaded_package_id_of(*descriptor);
  if (!id) return fail(id.error());
  package_id_ = *id;
  if (!hashing) return {};
  auto hashed = hashing->finish();
  if (!hashed) return fail(failure_of(hashed.error()));
  sort_by_digest(*hashed);
  payload_ = std::move(*hashed);
  return {};
}

// The signed root, the manifest and the collection lie under their own names in a file
// the writer wrote. Where one is missing, it may be under a "blobs/" name, and hashing
// every such body finds it, as reading the file into memory would.
Result<void> PackageFile::find_small_blobs(std::span<const BodyPlace> skipped) {
  const Digest root_digest{package_id_.bytes};
  auto named = [&](const Bytes* root_blob) {
    std::vector<Digest> digests;
    if (!root_blob) return digests;
    if (auto root = decode_signed_root(*root_blob)) {
      digests = {root->manifest_hash, root->payload_root_hash};
    }
    return digests;
  };
  auto held = [&](const Digest& digest) { return held_.find(digest) != nullptr; };
  const std::vector<Digest> named_now = named(held_.find(root_digest));
  if (held(root_digest) && std::all_of(named_now.begin(), named_now.end(), held)) return {};

  BodyHashing hashing(file_.get());
  for (const BodyPlace& place : skipped) hashing.add(place);
  auto hashed = hashing.finish();
  if (!hashed) return fail(failure_of(hashed.error()));
  auto take = [&](const Digest& digest) -> Result<void> {
    if (held(digest)) return {};
    auto body = std::find_if(hashed->begin(), hashed->end(),
                             [&](const PayloadBody& b) { return b.digest == digest; });
    if (body == hashed->end()) return {};
    auto bytes = read_range(body->place);
    if (!bytes) return fail(bytes.error());
    if (hash_bytes(*bytes) != digest) return fail(changed_message());
    (void)held_.put_blob(std::move(*bytes));  // the map never fails
    return {};
  };
  if (auto r = take(root_digest); !r) return r;
  for (const Digest& digest : named(held_.find(root_digest))) {
    if (auto r = take(digest); !r) return r;
  }
  return {};
}

std::string PackageFile::changed_message() const {
  return std::string(kChanged);
}

std::string PackageFile::changed_message_naming_it() const {
  return fmt::format("package file {} changed while it was read", shown_value(display_path(path_)));
}

bool PackageFile::within_file(const BodyPlace& place) const {
  return place.offset <= size() && place.size <= size() - place.offset;
}

Result<void> PackageFile::check_unchanged() const {
  struct stat now {};
  if (::fstat(file_.get(), &now) != 0) return fail(os_error(errno));
  if (!same_bytes(now, opened_)) return fail(changed_message());
  return {};
}

Result<Bytes> PackageFile::read_range(const BodyPlace& place) const {
  // Never sized from the index beyond what the file held when opened.
  if (!within_file(place)) return fail(changed_message());
  Bytes bytes(static_cast<std::size_t>(place.size));
  auto got = read_at_full(file_.get(), bytes, place.offset);
  if (!got) return fail(got.error().to_error());
  if (*got != bytes.size()) return fail(changed_message());
  return bytes;
}

const BodyPlace* PackageFile::find_place(const Digest& digest) const {
  auto it = std::lower_bound(
      payload_.begin(), payload_.end(), digest,
      [](const PayloadBody& body, const Digest& wanted) { return body.digest < wanted; });
  return it == payload_.end() || it->digest != digest ? nullptr : &it->place;
}

std::expected<std::optional<Bytes>, BlobStoreError> PackageFile::get_blob(
    const Digest& digest) const {
  if (const Bytes* held = held_.find(digest)) return std::optional<Bytes>(*held);
  const BodyPlace* place = find_place(digest);
  if (!place) return std::optional<Bytes>{};
  auto bytes = read_range(*place);
  if (!bytes) return std::unexpected(BlobStoreError::io(bytes.error().message()));
  if (hash_bytes(*bytes) != digest) return std::unexpected(BlobStoreError::io(changed_message()));
  return std::optional<Bytes>(std::move(*bytes));
}

BlobSource::BlobChecks PackageFile::check_blobs(std::span<const Digest> digests) const {
  // Every body was hashed while it was indexed, the held ones when they were stored.
  BlobChecks checked{std::vector<BlobCheck>(digests.size(), BlobCheck::Missing), {}};
  for (std::size_t i = 0; i < digests.size(); ++i) {
    if (held_.find(digests[i]) || find_place(digests[i])) checked.checks[i] = BlobCheck::Matches;
  }
  return checked;
}

BlobSource::SizeResult PackageFile::blob_size(const Digest& digest) const {
  if (const Bytes* held = held_.find(digest)) return std::optional<std::uint64_t>(held->size());
  if (const BodyPlace* place = find_place(digest)) return std::optional(place->size);
  return std::optional<std::uint64_t>{};
}

std::expected<bool, BlobSource::CopyError> PackageFile::copy_blob(const Digest& digest,
                                                                  int fd) const {
  if (held_.find(digest)) return held_.copy_blob(digest, fd);
  const BodyPlace* place = find_place(digest);
  if (!place) return false;
  auto changed = [&] {
    return std::unexpected(CopyError{BlobStoreError::io(changed_message()), 0});
  };
  if (!within_file(*place)) return changed();
  auto copied = copy_and_hash(file_.get(), place->offset, place->size, fd);
  if (!copied) return std::unexpected(CopyError{std::nullopt, copied.error().errnum});
  // The body was found by its digest when the file was indexed; what was written is judged
  // again by the bytes written, for the file may have been rewritten in place since.
  if (!*copied || Digest{**copied} != digest) return changed();
  return true;
}

}  // namespace vesk
