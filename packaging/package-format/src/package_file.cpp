#include "package_format/package_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "body_hashing.hpp"
#include "file_blocks.hpp"
#include "file_tree.hpp"
#include "package_format/blob_lookup.hpp"
#include "package_format/package_entries.hpp"
#include "package_format/parallel_hash.hpp"
#include "pass_workers.hpp"
#include "support/core/quote.hpp"
#include "support/fs/file_copy.hpp"
#include "support/fs/file_io.hpp"
#include "support/fs/read_at.hpp"
#include "support/tar/reader.hpp"
#include "support/tar/source.hpp"

namespace vesk {
namespace {

// Large enough that headers and small bodies cost one read for many entries; small
// enough to stay in the CPU's cache between the read and the hashing.
constexpr std::size_t kBuffer = 256 * 1024;

constexpr PackageReadMessages kFileMessages{.next_entry = "",
                                            .entry_body = "read tar entry",
                                            .descriptor = "toml decode zpak.toml",
                                            .store = "store: {}"};
constexpr PackageReadMessages kLoadedMessages{.next_entry = "read zpak tar entry",
                                              .entry_body = "read zpak tar entry body",
                                              .descriptor = "decode zpak.toml",
                                              .store = "blob store: {}"};

BlobStoreError store_io(std::string message) {
  BlobStoreError e;
  e.kind = BlobStoreError::Kind::Io;
  e.io_message = std::move(message);
  return e;
}

// The errno convention of the callers below: -1 with errno set.
ssize_t pread_full(int fd, std::uint8_t* out, std::size_t size, std::uint64_t offset) {
  auto got = read_at_full(fd, std::span(out, size), offset);
  if (got) return static_cast<ssize_t>(*got);
  errno = got.error();
  return -1;
}

// The package file read in order, block by block, never past the length it had when
// opened: headers and small bodies are copied out of the block the walk is at, so many
// entries cost one read. Passing over a body moves the position without reading. A block
// that reads short ends the input there.
class FileSource final : public tar::Source {
 public:
  FileSource(FileBlocks& blocks, std::uint64_t size) : blocks_(blocks), size_(size) {}

  std::expected<std::size_t, tar::TarError> read(std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    while (done < out.size() && position_ < size_) {
      auto block = blocks_.at(blocks_.block_of(position_));
      if (!block) return std::unexpected(tar::TarError::io(block.error()));
      const FileBlock& b = **block;
      if (b.length < blocks_.block_size()) size_ = std::min(size_, b.start + b.length);
      if (position_ >= size_) break;
      const auto at = static_cast<std::size_t>(position_ - b.start);
      const std::size_t n = std::min(out.size() - done, b.length - at);
      std::memcpy(out.data() + done, b.bytes.get() + at, n);
      done += n;
      position_ += n;
    }
    return done;
  }

  std::expected<std::uint64_t, tar::TarError> skip(std::uint64_t count) override {
    const std::uint64_t moved = std::min(count, size_ - position_);
    position_ += moved;
    return moved;
  }

  std::optional<std::uint64_t> remaining() const override { return size_ - position_; }

  void will_read(std::uint64_t skip, std::size_t length) override {
    if (skip > size_ - position_) return;
    const std::uint64_t from = position_ + skip;
    blocks_.expect(from);
    const FileBlock* block = blocks_.loaded();
    if (!block) return;
    if (from < block->start || from + length > block->start + block->length) return;
    const std::uint8_t* at = block->bytes.get() + (from - block->start);
    for (std::size_t line = 0; line < length; line += 64) __builtin_prefetch(at + line);
  }

  // Bytes of the file consumed so far.
  std::uint64_t position() const { return position_; }

 private:
  FileBlocks& blocks_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
};

// The value of each lowercase hex digit; 0xff for every other byte.
constexpr std::array<std::uint8_t, 256> kHexValue = [] {
  std::array<std::uint8_t, 256> value{};
  value.fill(0xff);
  for (int c = '0'; c <= '9'; ++c)
    value[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c)
    value[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 10);
  return value;
}();

// The digest a "blobs/" name gives: 64 lowercase hex characters, nothing else.
std::optional<Digest> digest_of_name(std::string_view name) {
  std::string_view hex = name.substr(6);
  if (hex.size() != 64) return std::nullopt;
  Digest digest;
  for (std::size_t i = 0; i < 32; ++i) {
    const std::uint8_t high = kHexValue[static_cast<std::uint8_t>(hex[2 * i])];
    const std::uint8_t low = kHexValue[static_cast<std::uint8_t>(hex[2 * i + 1])];
    if ((high | low) > 15) return std::nullopt;
    digest.bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return digest;
}

// Takes each content body into the index: the small blobs held, "blobs/" bodies placed.
// With `hashing`, every "blobs/" body is handed to it to be hashed from the blocks read.
class Indexer final : public ContentBodies {
 public:
  Indexer(FileSource& source, BlobMap& held, std::vector<PayloadBody>& found, BodyHashing* hashing)
      : source_(source), held_(held), found_(found), hashing_(hashing) {}

  std::expected<bool, tar::TarError> take(tar::Reader& archive, const tar::Entry& entry,
                                          std::string_view name) override {
    const BodyPlace place{source_.position(), entry.size};
    if (!name.starts_with("blobs/")) return hold(archive, entry);
    if (hashing_) {
      const std::optional<std::uint64_t> left = source_.remaining();
      if (!left || *left < place.size)
        return true;  // the walk passes over it, and finds it cut short
      auto added = hashing_->add(place);
      if (!added) return std::unexpected(tar::TarError::io(added.error()));
      return true;
    }
    std::optional<Digest> named = digest_of_name(name);
    if (named) {
      found_.push_back({*named, place});
      return true;  // the walk passes over it, and finds it cut short
    }
    Hasher hasher;
    std::uint64_t size = 0;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, kBuffer));
    if (buffer_.size() < wanted) buffer_.resize(wanted);
    while (true) {
      auto got = archive.read_body(std::span(buffer_).first(wanted));
      if (!got) return std::unexpected(got.error());
      if (*got == 0) break;
      hasher.update(ByteView(buffer_).first(*got));
      size += *got;
    }
    if (size != entry.size) return false;
    found_.push_back({hasher.finish(), place});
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
  std::vector<PayloadBody>& found_;
  BodyHashing* hashing_;
  Bytes buffer_;
};

// Sorted by digest for lookups; of bodies with one digest, the first in the file counts.
void sort_by_digest(std::vector<PayloadBody>& bodies) {
  auto before = [](const PayloadBody& a, const PayloadBody& b) {
    if (a.digest != b.digest) return a.digest < b.digest;
    return a.place.offset < b.place.offset;
  };
  // The writer puts "blobs/" entries in digest order already.
  if (!std::is_sorted(bodies.begin(), bodies.end(), before))
    std::sort(bodies.begin(), bodies.end(), before);
  auto same = [](const PayloadBody& a, const PayloadBody& b) { return a.digest == b.digest; };
  bodies.erase(std::unique(bodies.begin(), bodies.end(), same), bodies.end());
}

Result<PackageId> package_id_of(const std::optional<PackageDescriptor>& descriptor) {
  if (!descriptor) return fail(".zpak is missing zpak.toml");
  auto id = parse_package_id(descriptor->package_id);
  if (!id) {
    return fail(fmt::format("bad package id {}: {}", quote_text(descriptor->package_id),
                            id.error().message()));
  }
  return *id;
}

// Bodies lying close together in the file are read with one read and hashed from it: a
// batch spans at most this much of the file.
constexpr std::uint64_t kBatch = 1 << 20;

// Consecutive runs of `order` (indices of `places` sorted by offset) whose bodies fit one
// batch together; a body too large for one is a run of its own.
std::vector<std::span<const std::size_t>> batches_of(std::span<const BodyPlace> places,
                                                     std::span<const std::size_t> order) {
  std::vector<std::span<const std::size_t>> batches;
  std::size_t first = 0;
  for (std::size_t i = 1; i <= order.size(); ++i) {
    const BodyPlace& start = places[order[first]];
    if (i < order.size()) {
      const BodyPlace& next = places[order[i]];
      const bool fits = next.offset >= start.offset && next.size <= kBatch &&
                        next.offset - start.offset <= kBatch - next.size && start.size <= kBatch;
      if (fits) continue;
    }
    batches.push_back(order.subspan(first, i - first));
    first = i;
  }
  return batches;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

Result<PackageFile> PackageFile::open_named(const std::filesystem::path& path) {
  auto file = open_unindexed(path);
  if (!file)
    return fail(std::move(file.error()).context(fmt::format("open {}", display_path(path))));
  return file;
}

Result<PackageFile> PackageFile::open(const std::filesystem::path& path, Payload payload,
                                      Wording wording, std::size_t block_size) {
  auto file = open_named(path);
  if (!file) return file;
  if (auto indexed = file->index(payload, wording, block_size); !indexed) {
    return fail(indexed.error());
  }
  return file;
}

Result<PackageFile> PackageFile::open_unindexed(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail(os_error(errno));
  PackageFile file;
  if (::fstat(fd.get(), &file.opened_) != 0) return fail(os_error(errno));
  if (S_ISDIR(file.opened_.st_mode)) return fail(os_error(EISDIR));
  if (!S_ISREG(file.opened_.st_mode)) return fail("not a regular file");
  file.path_ = path;
  file.file_ = std::move(fd);
  return file;
}

Result<void> PackageFile::index(Payload payload, Wording wording, std::size_t block_size) {
  block_size = std::bit_ceil(std::max<std::size_t>(block_size, kMinReadBlock));
  // One set of threads reads ahead of the walk and hashes what it finds; with the whole
  // file's digest asked for, every block read is hashed into it as well.
  std::optional<FileTree> tree;
  if (payload == Payload::HashAll) tree.emplace(size(), block_size);
  PassWorkers workers(pass_worker_count());
  if (auto walked = walk_entries(payload, wording, block_size, workers, tree ? &*tree : nullptr);
      !walked)
    return walked;
  if (payload == Payload::Skip) return find_small_blobs();
  if (!tree) return {};
  auto whole = tree->finish(file_.get(), workers);
  if (!whole)
    return fail(whole.error().error != 0 ? os_error(whole.error().error)
                                         : Error(changed_message()));
  file_digest_ = Digest{*whole};
  return {};
}

Result<void> PackageFile::walk_entries(Payload payload, Wording wording, std::size_t block_size,
                                       PassWorkers& workers, FileTree* tree) {
  // Blocks held by bodies waiting to be hashed, a few per worker, and the walk's own.
  const std::size_t buffers = payload == Payload::Skip ? 2 : 2 * workers.count() + 8;
  FileBlocks blocks(file_.get(), size(), block_size, buffers, &workers, tree);
  std::optional<BodyHashing> hashing;
  if (payload != Payload::Skip) hashing.emplace(file_.get(), blocks, workers, tree, size());
  auto source = std::make_unique<FileSource>(blocks, size());
  FileSource& placed = *source;  // owned by the reader, asked for its position
  tar::Reader archive(std::move(source));
  std::vector<PayloadBody> found;
  // Room for the bodies a file of this size can hold, up to a bound: address space alone,
  // whose pages are touched as bodies come, instead of copies as the list grows.
  if (!hashing)
    found.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size() / 512 + 1, 1 << 16)));
  Indexer indexer(placed, held_, found, hashing ? &*hashing : nullptr);
  auto descriptor = walk_package_entries(
      archive, wording == Wording::File ? kFileMessages : kLoadedMessages, indexer);
  if (!descriptor) return fail(descriptor.error());
  auto id =
      wording == Wording::File ? package_id_of(*descriptor) : loaded_package_id_of(*descriptor);
  if (!id) return fail(id.error());
  package_id_ = *id;
  if (hashing) {
    if (auto failed = hashing->finish(found)) {
      return fail(failed->error != 0 ? os_error(failed->error) : Error(changed_message()));
    }
    hashed_ = true;
  }
  sort_by_digest(found);
  payload_ = std::move(found);
  return {};
}

std::string PackageFile::changed_message() const {
  return "package file changed while it was read";
}

Result<void> PackageFile::check_unchanged() const {
  struct stat now {};
  if (::fstat(file_.get(), &now) != 0) return fail(os_error(errno));
  if (!same_file(now, opened_)) return fail(changed_message());
  return {};
}

Result<Bytes> PackageFile::read_range(const BodyPlace& place) const {
  // Never sized from the index beyond what the file held when opened.
  if (place.offset > size() || place.size > size() - place.offset) return fail(changed_message());
  Bytes bytes(static_cast<std::size_t>(place.size));
  ssize_t got = pread_full(file_.get(), bytes.data(), bytes.size(), place.offset);
  if (got < 0) return fail(os_error(errno));
  if (static_cast<std::size_t>(got) != bytes.size()) return fail(changed_message());
  return bytes;
}

Result<Digest> PackageFile::hash_range(const BodyPlace& place, std::stop_token stop) const {
  Bytes buffer(static_cast<std::size_t>(std::min<std::uint64_t>(place.size, kBuffer)));
  Hasher hasher;
  std::uint64_t done = 0;
  while (done < place.size) {
    if (stop.stop_requested()) return fail("stopped");  // nobody waits for the digest
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(place.size - done, kBuffer));
    ssize_t got = pread_full(file_.get(), buffer.data(), want, place.offset + done);
    if (got < 0) return fail(os_error(errno));
    if (static_cast<std::size_t>(got) != want) return fail(changed_message());
    hasher.update(ByteView(buffer).first(want));
    done += want;
  }
  return hasher.finish();
}

// The signed root, the manifest and the collection may lie under "blobs/" names that are
// not their digests, where only hashing every body finds them, as reading the file into
// memory would. A well-formed file costs no hashing here.
Result<void> PackageFile::find_small_blobs() {
  auto known = [&](const Digest& digest) {
    return held_.find(digest) != nullptr || find_place(digest) != nullptr;
  };
  if (known(Digest{package_id_.bytes})) {
    auto root = require_signed_root(*this, package_id_);
    if (!root || (known(root->manifest_hash) && known(root->payload_root_hash))) return {};
  }
  return hash_payload();
}

std::vector<std::optional<Result<Digest>>> PackageFile::hash_places(
    std::span<const BodyPlace> places) const {
  std::vector<std::optional<Result<Digest>>> digests(places.size());
  std::vector<std::size_t> order(places.size());
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < places.size(); ++i) {
    order[i] = i;
    bytes += places[i].size;
  }
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return places[a].offset < places[b].offset; });
  const auto batches = batches_of(places, order);
  std::vector<Bytes> buffers(parallel_worker_limit());
  auto hash_batch = [&](std::size_t b, std::size_t worker) {
    std::span<const std::size_t> batch = batches[b];
    const BodyPlace& first = places[batch.front()];
    if (batch.size() == 1 && first.size > kBatch) {
      digests[batch.front()].emplace(hash_range(first));
      return;
    }
    std::uint64_t span = 0;
    for (std::size_t i : batch)
      span = std::max(span, places[i].offset + places[i].size - first.offset);
    Bytes& buffer = buffers[worker];
    if (buffer.size() < span) buffer.resize(static_cast<std::size_t>(kBatch));
    auto read = read_into(buffer, {first.offset, span});
    for (std::size_t i : batch) {
      if (!read) {
        digests[i].emplace(fail(read.error()));
        continue;
      }
      const auto at = static_cast<std::size_t>(places[i].offset - first.offset);
      digests[i].emplace(hash_bytes(ByteView(buffer).subspan(at, places[i].size)));
    }
  };
  if (bytes >= kBatch) {
    for_each_index_on_workers(batches.size(), hash_batch);
  } else {
    for (std::size_t b = 0; b < batches.size(); ++b) hash_batch(b, 0);
  }
  return digests;
}

Result<void> PackageFile::read_into(Bytes& buffer, const BodyPlace& place) const {
  // Never sized from the index beyond what the file held when opened.
  if (place.offset > size() || place.size > size() - place.offset) return fail(changed_message());
  ssize_t got =
      pread_full(file_.get(), buffer.data(), static_cast<std::size_t>(place.size), place.offset);
  if (got < 0) return fail(os_error(errno));
  if (static_cast<std::uint64_t>(got) != place.size) return fail(changed_message());
  return {};
}

Result<void> PackageFile::hash_payload() {
  if (hashed_) return {};
  std::vector<BodyPlace> places;
  for (const auto& [digest, place] : payload_) places.push_back(place);
  auto digests = hash_places(places);
  std::vector<PayloadBody> rehashed;
  rehashed.reserve(places.size());
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (!*digests[i]) return fail(digests[i]->error());
    rehashed.push_back({**digests[i], places[i]});
  }
  sort_by_digest(rehashed);
  payload_ = std::move(rehashed);
  hashed_ = true;
  return {};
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
  if (!bytes) return std::unexpected(store_io(bytes.error().message()));
  if (hash_bytes(*bytes) != digest) return std::unexpected(store_io(changed_message()));
  return std::optional<Bytes>(std::move(*bytes));
}

BlobSource::BlobChecks PackageFile::check_blobs(std::span<const Digest> digests) const {
  BlobChecks checked{std::vector<BlobCheck>(digests.size(), BlobCheck::Missing), {}};
  if (hashed_ && std::is_sorted(digests.begin(), digests.end())) {
    // Every body is known by its own digest: one walk along both sorted lists.
    auto body = payload_.begin();
    for (std::size_t i = 0; i < digests.size(); ++i) {
      if (const Bytes* held = held_.find(digests[i])) {
        checked.checks[i] =
            hash_bytes(*held) == digests[i] ? BlobCheck::Matches : BlobCheck::Differs;
        continue;
      }
      while (body != payload_.end() && body->digest < digests[i]) ++body;
      if (body != payload_.end() && body->digest == digests[i])
        checked.checks[i] = BlobCheck::Matches;
    }
    return checked;
  }
  std::uint64_t bytes = 0;
  if (!hashed_) {
    for (const Digest& d : digests) {
      if (const BodyPlace* place = find_place(d)) bytes += place->size;
    }
  }
  std::mutex failures;
  for_each_index_by_weight(digests.size(), bytes, [&](std::size_t i) {
    auto verdict = [&](const Digest& found) {
      checked.checks[i] = found == digests[i] ? BlobCheck::Matches : BlobCheck::Differs;
    };
    if (const Bytes* held = held_.find(digests[i])) {
      verdict(hash_bytes(*held));
    } else if (const BodyPlace* place = find_place(digests[i])) {
      if (hashed_) {
        checked.checks[i] = BlobCheck::Matches;  // hashed while it was indexed
      } else if (auto digest = hash_range(*place)) {
        verdict(*digest);
      } else {
        checked.checks[i] = BlobCheck::Failed;
        std::lock_guard lock(failures);
        checked.failures.emplace(i, store_io(digest.error().message()));
      }
    }
  });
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
  auto changed = [&] { return std::unexpected(CopyError{store_io(changed_message()), 0}); };
  if (place->offset > size() || place->size > size() - place->offset) return changed();
  auto copied = copy_range(file_.get(), place->offset, fd, place->size);
  if (!copied) return std::unexpected(CopyError{std::nullopt, copied.error()});
  if (*copied != place->size) return changed();
  return true;
}

}  // namespace vesk
