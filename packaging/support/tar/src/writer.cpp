#include "support/tar/writer.hpp"

#include <utility>

#include <fmt/format.h>

#include "support/tar/header.hpp"

namespace vesk::tar {
namespace {

constexpr Block kZeroBlock{};

}  // namespace

Result<void> Writer::append(std::string_view name, ByteView body) {
  if (auto r = begin_entry(name, body.size()); !r) return r;
  if (auto r = append_body(body); !r) return r;
  return end_entry();
}

Result<void> Writer::begin_entry(std::string_view name, std::uint64_t size) {
  if (declared_) return fail("a tar entry is already under way");
  auto header = regular_file_header(name, size);
  if (!header) return fail(std::move(header.error()));
  if (auto r = write(*header); !r) return r;
  declared_ = size;
  remaining_ = size;
  return {};
}

Result<void> Writer::append_body(ByteView piece) {
  if (!declared_) return fail("no tar entry is under way");
  if (piece.size() > remaining_) {
    return fail(fmt::format("tar entry body is longer than its declared {} bytes", *declared_));
  }
  remaining_ -= piece.size();
  return write(piece);
}

Result<void> Writer::append_body_from(int in, std::uint64_t offset, std::uint64_t size) {
  if (!declared_) return fail("no tar entry is under way");
  if (size > remaining_) {
    return fail(fmt::format("tar entry body is longer than its declared {} bytes", *declared_));
  }
  auto copied = sink_->write_from(in, offset, size);
  if (!copied) return fail(std::move(copied.error()));
  remaining_ -= *copied;
  written_ += *copied;
  if (*copied != size) return fail("the file that the body comes from ended early");
  return {};
}

Result<void> Writer::end_entry() {
  if (!declared_) return fail("no tar entry is under way");
  if (remaining_ != 0) {
    return fail(fmt::format("tar entry body is {} bytes, shorter than its declared {} bytes",
                            *declared_ - remaining_, *declared_));
  }
  std::uint64_t size = *std::exchange(declared_, std::nullopt);
  return write(ByteView(kZeroBlock).first(padding_after(size)));
}

Result<void> Writer::finish() {
  if (declared_) return fail("a tar entry is still under way");
  if (auto r = write(kZeroBlock); !r) return r;
  if (auto r = write(kZeroBlock); !r) return r;
  return sink_->flush();
}

Result<void> Writer::write(ByteView bytes) {
  if (bytes.empty()) return {};
  auto r = sink_->write(bytes);
  if (r) written_ += bytes.size();
  return r;
}

}  // namespace vesk::tar
