/*
 * Keeps a package's blob bodies reachable by digest without keeping the large ones in memory.
 * `take` sends each archive entry down one of two paths. Entries under "blobs/" are streamed
 * through a hasher and stored only as a digest with a file offset and size. Every other entry is
 * held in memory whole. `get_blob` serves held bodies directly and reads streamed ones back from
 * the file with `pread`, checking them against their digest.
 */
#include "package_format/streamed_blobs.hpp"

#include <unistd.h>

#include <cerrno>

#include "support/error.hpp"

namespace vesk {
namespace {

// Small enough to stay in the CPU's cache between the read and the hashing.
constexpr std::size_t kStreamBuffer = 256 * 1024;

BlobStoreError io_error(std::string message) {
  BlobStoreError e;
  e.kind = BlobStoreError::Kind::Io;
  e.io_message = std::move(message);
  return e;
}

}  // namespace

// The one buffer is reused for every streamed body, so streaming never holds more than 256 KiB of
// a body at once.
StreamedBlobs::StreamedBlobs(UniqueFd file) : file_(std::move(file)), buffer_(kStreamBuffer) {}

std::expected<void, tar::TarError> StreamedBlobs::take(tar::Reader& archive,
                                                       std::string_view name) {
  if (name.starts_with("blobs/")) return stream_body(archive);
  auto body = archive.read_body();
  if (!body) return std::unexpected(body.error());
  (void)held_.put_blob(std::move(*body));  // the map never fails
  return {};
}

std::expected<void, tar::TarError> StreamedBlobs::stream_body(tar::Reader& archive) {
  // The descriptor's current offset is recorded as the body's start before any of the body is
  // read. `read_again` later reads from exactly this offset.
  off_t at = ::lseek(file_.get(), 0, SEEK_CUR);
  if (at < 0) return std::unexpected(tar::TarError::io(errno));
  Hasher hasher;
  std::uint64_t size = 0;
  while (true) {
    auto got = archive.read_body(buffer_);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    hasher.update(ByteView(buffer_).first(*got));
    size += *got;
  }
  // The digest comes from the bytes streamed past, and the size is the sum of the chunk lengths.
  // The loop ends on the first zero-length read.
  places_.emplace(hasher.finish(), Place{static_cast<std::uint64_t>(at), size});
  return {};
}

std::expected<void, BlobStoreError> StreamedBlobs::finish() {
  return {};
}

std::expected<std::optional<Bytes>, BlobStoreError> StreamedBlobs::get_blob(
    const Digest& digest) const {
  // Held bodies are looked up first. A digest found nowhere gives an empty optional rather than an
  // error.
  if (const Bytes* held = held_.find(digest)) return std::optional<Bytes>(*held);
  auto place = places_.find(digest);
  if (place == places_.end()) return std::optional<Bytes>{};
  auto bytes = read_again(digest, place->second);
  if (!bytes) return std::unexpected(bytes.error());
  return std::optional<Bytes>(std::move(*bytes));
}

std::expected<Bytes, BlobStoreError> StreamedBlobs::read_again(const Digest& digest,
                                                               const Place& place) const {
  Bytes bytes(static_cast<std::size_t>(place.size));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = ::pread(file_.get(), bytes.data() + filled, bytes.size() - filled,
                          static_cast<off_t>(place.offset + filled));
    // A read interrupted by a signal is retried at the same position.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(io_error(os_error_text(errno)));
    // End of file before the recorded size stops the loop, and the check below reports it.
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // A short read and a digest mismatch are both reported as the file having changed after it was
  // streamed.
  if (filled < bytes.size() || hash_bytes(bytes) != digest) {
    return std::unexpected(io_error("package file changed while it was read"));
  }
  return bytes;
}

std::vector<BlobSource::HashResult> StreamedBlobs::hash_blobs(
    std::span<const Digest> digests) const {
  std::vector<Digest> held;
  std::vector<std::size_t> held_at;
  std::vector<HashResult> hashes(digests.size(), std::optional<Digest>{});
  for (std::size_t i = 0; i < digests.size(); ++i) {
    // A streamed digest is answered with itself, because it was computed from the body while
    // streaming. For example, [a streamed, b held] gives hashes[0]=a, held=[b] and held_at=[1].
    if (places_.contains(digests[i])) {
      hashes[i] = std::optional(digests[i]);
    } else {
      held.push_back(digests[i]);
      held_at.push_back(i);
    }
  }
  auto held_hashes = held_.hash_blobs(held);
  // `held_at` puts each batched result back at its caller's index.
  for (std::size_t j = 0; j < held.size(); ++j) hashes[held_at[j]] = std::move(held_hashes[j]);
  return hashes;
}

}  // namespace vesk
