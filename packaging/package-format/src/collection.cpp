/*
 * Turns a payload collection (paths, each with a digest) into bytes and back. The encoding is an
 * eight-byte magic, a little-endian 32-bit count, then for each entry a 32-bit path length, the
 * path bytes and a 32-byte digest. The encoder sizes its output first and fills it front to back.
 * The decoder checks every length against what is left, so it stops with Truncated, BadPath,
 * DuplicatePath or Trailing rather than reading past the end.
 */
#include "package_format/collection.hpp"

#include <algorithm>
#include <cstdlib>

#include "support/core/utf8.hpp"

namespace vesk {
namespace {

constexpr std::array<std::uint8_t, 8> kMagic = {'V', 'S', 'K', 'C', 'O', 'L', 0, 0};

// Fills a buffer sized in advance, front to back.
class Filler {
 public:
  explicit Filler(Bytes& out) : out_(out) {}
  void put(ByteView bytes) {
    // Writes at the running offset with no bounds check: the buffer must already be large enough
    // for everything put.
    std::copy(bytes.begin(), bytes.end(), out_.begin() + static_cast<std::ptrdiff_t>(at_));
    at_ += bytes.size();
  }
  void put_u32(std::uint32_t value) {
    std::array<std::uint8_t, 4> le;
    // Least significant byte first: 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i) le[i] = static_cast<std::uint8_t>(value >> (8 * i));
    put(le);
  }

 private:
  Bytes& out_;
  std::size_t at_ = 0;
};

std::uint32_t read_u32(ByteView bytes, std::size_t at) {
  std::uint32_t value = 0;
  // Builds the value from the highest byte down; the caller must ensure four bytes exist at `at`.
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[at + i];
  return value;
}

std::unexpected<CollectionError> fail_with(CollectionError::Kind kind) {
  return std::unexpected(CollectionError{kind});
}

}  // namespace

// Human-readable text for each kind; `debug` below gives the kind's name instead.
std::string CollectionError::message() const {
  switch (kind) {
    case Kind::BadMagic:
      return "missing or wrong magic header";
    case Kind::Truncated:
      return "truncated collection encoding";
    case Kind::BadPath:
      return "non-UTF-8 path";
    case Kind::DuplicatePath:
      return "duplicate path";
    case Kind::Trailing:
      return "unexpected trailing bytes";
  }
  // Reached only for a value outside the listed kinds.
  return {};
}

std::string CollectionError::debug() const {
  switch (kind) {
    case Kind::BadMagic:
      return "BadMagic";
    case Kind::Truncated:
      return "Truncated";
    case Kind::BadPath:
      return "BadPath";
    case Kind::DuplicatePath:
      return "DuplicatePath";
    case Kind::Trailing:
      return "Trailing";
  }
  return {};
}

Bytes encode_collection(const PayloadCollection& collection) {
  // The format's counts are 32-bit; a list that does not fit has no encoding at all.
  if (collection.size() > UINT32_MAX) std::abort();
  // Magic (8) plus count (4), then per entry a length (4) and a digest (32) around the path: one
  // entry with path "bin/app" gives 12 + 36 + 7 = 55 bytes.
  std::size_t total = 12;
  for (const auto& [path, digest] : collection) total += 36 + path.size();
  Bytes out(total);
  Filler fill(out);
  fill.put(kMagic);
  fill.put_u32(static_cast<std::uint32_t>(collection.size()));
  for (const auto& [path, digest] : collection) {
    if (path.size() > UINT32_MAX) std::abort();
    fill.put_u32(static_cast<std::uint32_t>(path.size()));
    fill.put(as_bytes(path));
    fill.put(digest.bytes);
  }
  return out;
}

std::expected<PayloadCollection, CollectionError> decode_collection(ByteView bytes) {
  using Kind = CollectionError::Kind;
  // Input shorter than the magic is BadMagic, not Truncated; from 8 to 11 bytes with the right
  // magic it is Truncated.
  if (bytes.size() < 8 || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
    return fail_with(Kind::BadMagic);
  }
  if (bytes.size() < 12) return fail_with(Kind::Truncated);
  std::uint32_t count = read_u32(bytes, 8);
  std::size_t pos = 12;
  PayloadCollection collection;
  for (std::uint32_t i = 0; i < count; ++i) {
    // `pos` never passes `bytes.size()`, so these remaining-length subtractions cannot wrap.
    if (bytes.size() - pos < 4) return fail_with(Kind::Truncated);
    std::size_t len = read_u32(bytes, pos);
    pos += 4;
    if (bytes.size() - pos < len) return fail_with(Kind::Truncated);
    const std::string_view path = as_text(bytes.subspan(pos, len));
    if (!is_valid_utf8(path)) return fail_with(Kind::BadPath);
    pos += len;
    if (bytes.size() - pos < 32) return fail_with(Kind::Truncated);
    Digest digest;
    std::copy_n(bytes.begin() + pos, 32, digest.bytes.begin());
    pos += 32;
    // The writer lists paths in order: each goes after the last without a search.
    if (collection.empty() || std::prev(collection.end())->first < path) {
      collection.emplace_hint(collection.end(), path, digest);
    } else if (!collection.try_emplace(std::string(path), digest).second) {
      return fail_with(Kind::DuplicatePath);
    }
  }
  // Every byte must belong to one of the `count` entries.
  if (pos != bytes.size()) return fail_with(Kind::Trailing);
  return collection;
}

std::uint64_t sum_payload_size(const PayloadCollection& collection, const BlobSource& blobs) {
  std::uint64_t total = 0;
  for (const auto& [path, digest] : collection) {
    auto size = blobs.blob_size(digest);
    // A digest whose size lookup fails or yields nothing adds nothing to the total.
    if (size && *size) total += **size;
  }
  return total;
}

}  // namespace vesk
