#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "support/core/bytes.hpp"
#include "support/tar/error.hpp"
#include "support/tar/header.hpp"
#include "support/tar/source.hpp"

namespace vesk::tar {

// One entry of an archive, as the walk yields it.
struct Entry {
  Bytes path;              // the full path: from a long-name or pax record, else the header
  std::uint64_t size = 0;  // body length in bytes
  std::uint8_t type = 0;   // the header's type flag: NUL or '0' regular file, '5' directory, ...

  // The path as text, bytes that are not valid UTF-8 replaced by U+FFFD.
  std::string path_text() const;

  friend bool operator==(const Entry&, const Entry&) = default;
};

// Walks a tar archive entry by entry, in order, reading no further than it must.
//
// Accepted: V7, POSIX ustar (with its prefix field), GNU and pax headers; octal and GNU
// base-256 sizes. GNU long-name ('L') records and pax extended headers ('x': `path` and
// `size`) apply to the entry after them and are not entries themselves; GNU long-link
// ('K') records and pax global headers ('g') are passed over. Every other header is an
// entry, whatever its type; an old GNU sparse file ('S') yields its stored regions as
// its body, unexpanded. The walk ends at the first zero block or when the input ends
// at a block boundary; nothing after the end is read.
//
// A body can be read in pieces, whole, or not at all: `next` passes over whatever is
// left of it. A body cut short by the end of the input reads short, and the following
// `next` reports the truncation. Record sizes are capped, and no buffer is sized from a
// declared length before the bytes are there. After a failure every call repeats it.
class Reader {
 public:
  static constexpr std::uint64_t kMaxLongNameRecord = 64 * 1024;
  static constexpr std::uint64_t kMaxPaxRecord = 1024 * 1024;

  explicit Reader(std::unique_ptr<Source> source) : source_(std::move(source)) {}

  // Over bytes in memory, which must outlive the reader.
  static Reader over_bytes(ByteView archive) {
    return Reader(std::make_unique<ByteSource>(archive));
  }
  // Over an open file descriptor, read from its current position; the caller closes it.
  static Reader over_fd(int fd) { return Reader(std::make_unique<FdSource>(fd)); }

  // The next entry, or none at the end of the archive.
  std::expected<std::optional<Entry>, TarError> next();

  // Reads the next bytes of the current entry's body into `out`; returns how many,
  // zero when the body is done (or the input ended early).
  std::expected<std::size_t, TarError> read_body(std::span<std::uint8_t> out);

  // The rest of the current entry's body.
  std::expected<Bytes, TarError> read_body();

 private:
  std::expected<std::optional<Entry>, TarError> advance();
  std::expected<void, TarError> apply_record(std::uint8_t type, std::uint64_t size);
  std::expected<std::optional<Entry>, TarError> entry_from(const Block& block);
  Entry entry_from_values(const Block& block, std::uint64_t size);
  std::expected<void, TarError> skip_sparse_map();
  std::expected<void, TarError> skip_rest();
  std::expected<std::optional<Block>, TarError> read_header();
  std::expected<Bytes, TarError> read_record(std::uint64_t size, TarError::Record record,
                                             std::uint64_t limit);
  void start_body(std::uint64_t size);

  std::unique_ptr<Source> source_;
  std::uint64_t body_left_ = 0;
  std::size_t padding_left_ = 0;
  bool done_ = false;
  std::optional<TarError> failed_;
  // Values that records set for the entry after them.
  std::optional<Bytes> next_path_;
  std::optional<std::uint64_t> next_size_;
};

}  // namespace vesk::tar
