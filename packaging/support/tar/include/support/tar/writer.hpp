#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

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
// the declared one; callers add the entry's context.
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

  Result<void> finish();

  // Bytes handed to the sink so far.
  std::uint64_t bytes_written() const { return written_; }

 private:
  Result<void> write(ByteView bytes);

  std::unique_ptr<Sink> sink_;
  std::uint64_t written_ = 0;
  // The streamed entry under way: its declared body size and the bytes still to come.
  std::optional<std::uint64_t> declared_;
  std::uint64_t remaining_ = 0;
};

}  // namespace vesk::tar
