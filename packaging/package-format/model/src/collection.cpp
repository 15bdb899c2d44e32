/*
 * Encodes a path-to-digest collection as an 8-byte magic, a little-endian 32-bit count, and then,
 * for each entry, a 32-bit little-endian path length, the path bytes and a 32-byte digest.
 * view_collection checks such bytes and records where each path starts and how long it is, without
 * copying. When the stored paths are not strictly ascending, it sorts those positions into path
 * order. operator[] reads one entry from the recorded positions, and decode_collection builds an
 * owned collection from the view. The view points into the input bytes, so they must outlive it.
 */
#include "package_format/model/collection.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "support/core/utf8.hpp"

namespace vesk {
namespace {

// Compared in full, including the two trailing zero bytes; a nonzero final byte is BadMagic.
constexpr std::array<std::uint8_t, 8> kMagic = {'V', 'S', 'K', 'C', 'O', 'L', 0, 0};

// Fills a buffer sized in advance, front to back.
class Filler {
 public:
  // put never grows the buffer, so the caller must size it to the exact total first, as
  // encode_collection does.
  explicit Filler(Bytes& out) : out_(out) {}
  void put(ByteView bytes) {
    std::copy(bytes.begin(), bytes.end(), out_.begin() + static_cast<std::ptrdiff_t>(at_));
    at_ += bytes.size();
  }
  void put_u32(std::uint32_t value) {
    std::array<std::uint8_t, 4> le;
    // Byte i holds bits 8i to 8i+7, so 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i) le[i] = static_cast<std::uint8_t>(value >> (8 * i));
    put(le);
  }

 private:
  Bytes& out_;
  std::size_t at_ = 0;
};

// Reverse of put_u32: starts at the last byte so the first byte ends lowest. The caller must
// already have checked that four bytes exist at the given position.
std::uint32_t read_u32(ByteView bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[at + i];
  return value;
}

std::unexpected<CollectionError> fail_with(CollectionError::Kind kind) {
  return std::unexpected(CollectionError{kind});
}

}  // namespace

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
  // Reached only for a kind value outside the listed enumerators.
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
  // 12 covers the magic and the count, and 36 covers each entry's length field and digest. For
  // example, paths "ab" and "c" give 12 + 36 + 2 + 36 + 1 = 87.
  std::size_t total = 12;
  for (const auto& [path, digest] : collection) total += 36 + path.size();
  Bytes out(total);
  Filler fill(out);
  fill.put(kMagic);
  fill.put_u32(static_cast<std::uint32_t>(collection.size()));
  // Entries are written in the collection's own iteration order, and the decoder accepts any
  // order.
  for (const auto& [path, digest] : collection) {
    if (path.size() > UINT32_MAX) std::abort();
    fill.put_u32(static_cast<std::uint32_t>(path.size()));
    fill.put(as_bytes(path));
    fill.put(digest.bytes);
  }
  return out;
}

std::expected<CollectionView, CollectionError> view_collection(ByteView bytes) {
  using Kind = CollectionError::Kind;
  // Any input shorter than the magic, or with a different magic, is BadMagic. A full magic missing
  // some count bytes is Truncated.
  if (bytes.size() < 8 || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
    return fail_with(Kind::BadMagic);
  }
  if (bytes.size() < 12) return fail_with(Kind::Truncated);
  std::uint32_t count = read_u32(bytes, 8);
  std::size_t pos = 12;
  CollectionView view;
  view.bytes_ = bytes;
  auto path_at = [&](std::size_t i) {
    return as_text(bytes.subspan(view.places_[i], view.lengths_[i]));
  };
  // Paths seen so far, once they stop coming in order; none while they do.
  std::set<std::string_view> seen;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Every check subtracts pos from the size rather than adding to pos. pos never passes the
    // size, so neither a huge length nor a huge count can wrap. A count of 0xffffffff with one
    // entry stops here on the second pass.
    if (bytes.size() - pos < 4) return fail_with(Kind::Truncated);
    std::size_t len = read_u32(bytes, pos);
    pos += 4;
    if (bytes.size() - pos < len) return fail_with(Kind::Truncated);
    const std::string_view path = as_text(bytes.subspan(pos, len));
    // UTF-8 is checked before the digest bounds, so a bad path followed by a cut digest reports
    // BadPath, not Truncated.
    if (!is_valid_utf8(path)) return fail_with(Kind::BadPath);
    const std::size_t place = pos;
    pos += len;
    if (bytes.size() - pos < 32) return fail_with(Kind::Truncated);
    pos += 32;
    // While each path is strictly greater than the one before, only neighbours are compared and no
    // set is built. An equal neighbour also breaks the order, and the set then reports the
    // duplicate. For "b", "a", "b": at i=1 the set gets "b" and then "a", and at i=2 inserting "b"
    // fails.
    const bool in_order = seen.empty() && (i == 0 || path_at(i - 1) < path);
    if (!in_order) {
      if (seen.empty()) {
        // The earlier paths are back-filled once, on the first out-of-order entry, so that later
        // duplicates of them are caught.
        for (std::size_t j = 0; j < i; ++j) seen.insert(path_at(j));
      }
      if (!seen.insert(path).second) return fail_with(Kind::DuplicatePath);
    }
    view.places_.push_back(place);
    // len came from a 32-bit field, so this cast loses nothing.
    view.lengths_.push_back(static_cast<std::uint32_t>(len));
  }
  // Extra bytes are detected only after all counted entries, so an entry beyond the count is
  // Trailing.
  if (pos != bytes.size()) return fail_with(Kind::Trailing);
  // seen is non-empty exactly when some entry arrived out of order. Duplicates were rejected, so
  // the sort has no ties and its lack of stability does not matter.
  if (!seen.empty()) {
    std::vector<std::size_t> order(view.places_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return path_at(a) < path_at(b); });
    std::vector<std::size_t> places(order.size());
    std::vector<std::uint32_t> lengths(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      places[i] = view.places_[order[i]];
      lengths[i] = view.lengths_[order[i]];
    }
    view.places_ = std::move(places);
    view.lengths_ = std::move(lengths);
  }
  return view;
}

// i must be below size(); the digest is the 32 bytes right after the path.
CollectionView::Entry CollectionView::operator[](std::size_t i) const {
  Entry entry{as_text(bytes_.subspan(places_[i], lengths_[i])), {}};
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(places_[i] + lengths_[i]), 32,
              entry.digest.bytes.begin());
  return entry;
}

std::expected<PayloadCollection, CollectionError> decode_collection(ByteView bytes) {
  auto view = view_collection(bytes);
  if (!view) return std::unexpected(view.error());
  PayloadCollection collection;
  for (std::size_t i = 0; i < view->size(); ++i) {
    const CollectionView::Entry entry = (*view)[i];
    // The view yields strictly ascending paths, which is why the hint is the end.
    collection.emplace_hint(collection.end(), entry.path, entry.digest);
  }
  return collection;
}

// Each path counts separately, so two paths sharing one blob add its size twice. Lookup errors and
// absent blobs add nothing.
std::uint64_t sum_payload_size(const PayloadCollection& collection, const BlobSource& blobs) {
  std::uint64_t total = 0;
  for (const auto& [path, digest] : collection) {
    auto size = blobs.blob_size(digest);
    if (size && *size) total += **size;
  }
  return total;
}

}  // namespace vesk
