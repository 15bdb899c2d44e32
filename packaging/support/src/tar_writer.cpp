/*
 * Writes tar entries through a sink. Each regular file is a header, its body, then zero padding up
 * to a block boundary, and `finish` writes two zero blocks as the end marker. `written_` counts
 * bytes the sink accepted.
 */
#include "support/tar_writer.hpp"

#include "support/tar_header.hpp"

namespace vesk::tar {
namespace {

// The source of zero bytes for padding and for the end marker.
constexpr Block kZeroBlock{};

}  // namespace

Result<void> Writer::append(std::string_view name, ByteView body) {
  auto header = regular_file_header(name, body.size());
  if (!header) return fail(std::move(header.error()));
  if (auto r = write(*header); !r) return r;
  if (auto r = write(body); !r) return r;
  // Takes the zero-filled tail from `kZeroBlock`; a zero-length tail is skipped by `write`.
  return write(ByteView(kZeroBlock).first(padding_after(body.size())));
}

Result<void> Writer::finish() {
  if (auto r = write(kZeroBlock); !r) return r;
  return write(kZeroBlock);
}

Result<void> Writer::write(ByteView bytes) {
  // Empty writes never reach the sink.
  if (bytes.empty()) return {};
  auto r = sink_->write(bytes);
  // `written_` grows only when the sink accepted the bytes.
  if (r) written_ += bytes.size();
  return r;
}

}  // namespace vesk::tar
