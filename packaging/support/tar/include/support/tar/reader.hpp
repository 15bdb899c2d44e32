#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "support/core/bytes.hpp"
#include "support/tar/entry.hpp"
#include "support/tar/entry_records.hpp"
#include "support/tar/error.hpp"
#include "support/tar/header.hpp"
#include "support/tar/source.hpp"

namespace vesk::tar {

// Walks a tar archive entry by entry, in order, reading no further than it must.
//
// Accepted: V7, POSIX ustar (with its prefix field), GNU and pax headers; octal and GNU
// base-256 sizes. GNU long-name ('L') and long-link ('K') records and pax extended
// headers ('x', and 'X' as every reader takes it: `path`, `linkpath`, `size`) apply to
// the entry after them and are not entries themselves; pax global headers ('g') are
// passed over. The walk ends at the first zero block or when the input ends at a block
// boundary; nothing after the end is read.
//
// An archive reads one way or not at all: an entry is read as GNU tar, bsdtar and
// Python's tarfile read it, and one that they read apart, or that one of them reads
// otherwise than this walk would, is refused (TarError::Kind::ReadApart, naming the
// entry), so that no reader can be shown one package and extract another. Refused:
// - a size on a type that holds no data: links, devices, directories and FIFOs ('1' to
//   '6') store no data blocks, and every reader takes the next header right after them,
//   so bytes counted as their body would be entries to the others; nor a pax `size` on
//   one. A name ending in "/" makes any type such a one for some reader and a file for
//   another, so only size 0 reads one way. Size 0 reads as an empty body.
// - a name or link target given by two records: a long name and a pax `path` (GNU tar
//   takes the later, the others the pax one), two long names, two long links or two
//   extended headers (tarfile takes the first, the others the last);
// - a pax `path` or `linkpath` that is empty or holds a NUL byte (cut, refused or taken
//   as withdrawn, depending on the reader);
// - sparse files: type 'S' and any `GNU.sparse.*` record, which GNU tar and tarfile
//   expand or rename by and bsdtar does not;
// - the types whose meaning the readers differ on: 'A', 'D', 'M' and 'V';
// - a name prefix in a header that is not POSIX ustar, which tarfile joins to the name
//   whatever the magic;
// - a global header that sets `path`, `linkpath` or `size` (bsdtar ignores it, the
//   others apply it to every entry);
// - records with no entry after them before the end (bsdtar and tarfile fail, GNU tar
//   does not).
// Every other type ('0', '7' and unknown ones) is a regular file with a body.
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
  std::expected<void, TarError> apply_record(const Block& block);
  std::expected<std::optional<Entry>, TarError> entry_from(const Block& block);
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
  EntryRecords records_;  // the records read for the entry after them
};

}  // namespace vesk::tar
