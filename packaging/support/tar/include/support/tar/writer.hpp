#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/core/bytes.hpp"
#include "support/core/error.hpp"
#include "support/tar/sink.hpp"

namespace vesk::tar {

// Streams a tar archive of regular files to a sink, entry by entry: each entry is a
// reproducible header block (see regular_file_header), the body written straight from
// the caller's bytes, and zero padding to the block boundary. `finish` writes the two
// zero blocks that end the archive and flushes the sink. An entry can also be streamed: its header
// for a declared size, then its body in pieces, then its padding. Errors are the sink's, unchanged,
// or the refusal of a name that the header cannot hold or of a streamed body whose length is not
// the declared one; callers add the entry's context, naming the entry that `failed_entry`
// names where the sink failed.
class Writer {
 public:
  explicit Writer(std::unique_ptr<Sink> sink) : sink_(std::move(sink)) {}

  // A writer to an open file descriptor that the caller keeps and closes.
  static Writer to_fd(int fd) { return Writer(std::make_unique<FdSink>(fd)); }
  // A writer that appends to `out`, which must outlive the writer.
  static Writer to_bytes(Bytes& out) { return Writer(std::make_unique<BytesSink>(out)); }

  Result<void> append(std::string_view name, ByteView body);

  // The streamed entry: the header of a body of `size` bytes, the body's pieces in order,
  // then the padding. A piece that goes past `size` is refused before it is written, and
  // so is ending the entry before `size` bytes have come.
  Result<void> begin_entry(std::string_view name, std::uint64_t size);
  Result<void> append_body(ByteView piece);
  // The next `size` bytes of the body, taken from the file `in` at `offset`; fails when
  // the file ends first.
  Result<void> append_body_from(int in, std::uint64_t offset, std::uint64_t size);
  Result<void> end_entry();

  // One of the entries that `append_raw_from` copies: its name, and where its header
  // begins among the bytes copied.
  struct RawEntry {
    std::string name;
    std::uint64_t at = 0;
  };

  // `size` bytes of the file `in` from `offset`, written as they are: whole entries of
  // another archive, headers and padding included, that the caller has found to be what
  // this writer would write. `entries` are those entries, in order, the first at 0, so
  // that a failure names the one whose bytes did not go out, or were not in the file. No
  // entry may be under way; fails when the file ends first.
  Result<void> append_raw_from(std::vector<RawEntry> entries, int in, std::uint64_t offset,
                               std::uint64_t size);

  Result<void> finish();

  // Bytes handed to the sink so far.
  std::uint64_t bytes_written() const { return written_; }

  // After a call that failed in the sink: the entry whose bytes the sink could not write
  // out. A sink may gather writes, so this may be an entry before the one being written;
  // none where those bytes are the end of the archive, or the failure was not the sink's.
  // After entries copied whole from a file that ended first: the entry it ended in.
  const std::optional<std::string>& failed_entry() const { return failed_entry_; }

 private:
  void begin(std::string_view name);
  Result<void> write(ByteView bytes);
  Result<std::uint64_t> write_from(int in, std::uint64_t offset, std::uint64_t size);
  template <class T>
  Result<T> handed_on(Result<T> result);
  std::optional<std::string> entry_at(std::uint64_t offset) const;

  std::unique_ptr<Sink> sink_;
  std::uint64_t written_ = 0;
  // Where the entries that the sink may still hold begin, and their names, in order; those
  // it has written out are dropped, so this holds no more entries than the sink does.
  std::deque<std::pair<std::uint64_t, std::string>> entries_;
  std::optional<std::uint64_t> end_at_;  // where the end of the archive begins, once written
  std::optional<std::string> failed_entry_;
  // The streamed entry under way: its declared body size and the bytes still to come.
  std::optional<std::uint64_t> declared_;
  std::uint64_t remaining_ = 0;
};

}  // namespace vesk::tar
