#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "support/bytes.hpp"
#include "support/error.hpp"
#include "support/tar_sink.hpp"

namespace vesk::tar {

// Streams a tar archive of regular files to a sink, entry by entry: each entry is a
// reproducible header block (see regular_file_header), the body written straight from
// the caller's bytes, and zero padding to the block boundary. `finish` writes the two
// zero blocks that end the archive. Errors are the sink's, unchanged, or the refusal of
// a name that the header cannot hold; callers add the entry's context.
class Writer {
 public:
  explicit Writer(std::unique_ptr<Sink> sink) : sink_(std::move(sink)) {}

  // A writer to an open file descriptor that the caller keeps and closes.
  static Writer to_fd(int fd) { return Writer(std::make_unique<FdSink>(fd)); }
  // A writer that appends to `out`, which must outlive the writer.
  static Writer to_bytes(Bytes& out) { return Writer(std::make_unique<BytesSink>(out)); }

  Result<void> append(std::string_view name, ByteView body);
  Result<void> finish();

  // Bytes handed to the sink so far.
  std::uint64_t bytes_written() const { return written_; }

 private:
  Result<void> write(ByteView bytes);

  std::unique_ptr<Sink> sink_;
  std::uint64_t written_ = 0;
};

}  // namespace vesk::tar
