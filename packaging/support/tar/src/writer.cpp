/*
 * Writes a tar stream to a Sink. An entry goes `begin_entry`, then `append_body` or
 * `append_body_from` in any number of pieces, then `end_entry`, with `declared_` and `remaining_`
 * holding each entry to its declared size. `append` does all three steps. `append_raw_from` copies
 * entries already laid out, and `finish` writes two zero blocks and flushes. Every sink call
 * passes through `handed_on`, which maps the sink's `reached()` offset to the entry in `entries_`
 * covering it, so a failure names the entry whose bytes failed.
 */
#include "support/tar/writer.hpp"

#include <utility>

#include <fmt/format.h>

#include "support/tar/header.hpp"

namespace vesk::tar {
namespace {

// Source of both the padding after a body and the two end blocks.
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
  // Recorded before the header is written, so a failure of that write already names this entry.
  begin(name);
  if (auto r = write(*header); !r) return r;
  // Set only once the header is out, so a failed header leaves no entry under way.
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
  auto copied = write_from(in, offset, size);
  if (!copied) return fail(std::move(copied.error()));
  // What did arrive is subtracted even when the copy ends short.
  remaining_ -= *copied;
  if (*copied != size) return fail("the file that the body comes from ended early");
  return {};
}

Result<void> Writer::append_raw_from(std::vector<RawEntry> entries, int in, std::uint64_t offset,
                                     std::uint64_t size) {
  if (declared_) return fail("a tar entry is already under way");
  // `at` offsets count from the start of the run. For example, entries at 0 and 1536 copied when
  // `written_` is 10240 are recorded at 10240 and 11776.
  if (entries.empty() || entries.front().at != 0) {
    return fail("entries copied whole must begin with an entry's header");
  }
  // Each entry is known where it begins, so that the place where the output stopped names
  // the entry it stopped in, not the first of the run.
  for (RawEntry& entry : entries) entries_.emplace_back(written_ + entry.at, std::move(entry.name));
  auto copied = write_from(in, offset, size);
  if (!copied) return fail(std::move(copied.error()));
  if (*copied != size) {
    // `written_` already includes the short copy, so it marks where the bytes stopped.
    failed_entry_ = entry_at(written_);
    return fail("the file that the entries come from ended early");
  }
  return {};
}

Result<void> Writer::end_entry() {
  if (!declared_) return fail("no tar entry is under way");
  if (remaining_ != 0) {
    return fail(fmt::format("tar entry body is {} bytes, shorter than its declared {} bytes",
                            *declared_ - remaining_, *declared_));
  }
  // `declared_` is cleared before the padding write, so even if that write fails no entry stays
  // under way.
  std::uint64_t size = *std::exchange(declared_, std::nullopt);
  return write(ByteView(kZeroBlock).first(padding_after(size)));
}

Result<void> Writer::finish() {
  if (declared_) return fail("a tar entry is still under way");
  // Failures at or past this offset fall in the end blocks and name no entry.
  end_at_ = written_;
  if (auto r = write(kZeroBlock); !r) return r;
  if (auto r = write(kZeroBlock); !r) return r;
  return handed_on(sink_->flush());
}

void Writer::begin(std::string_view name) {
  entries_.emplace_back(written_, std::string(name));
}

Result<void> Writer::write(ByteView bytes) {
  // An empty write never reaches the sink.
  if (bytes.empty()) return {};
  auto r = handed_on(sink_->write(bytes));
  if (r) written_ += bytes.size();
  return r;
}

Result<std::uint64_t> Writer::write_from(int in, std::uint64_t offset, std::uint64_t size) {
  auto copied = handed_on(sink_->write_from(in, offset, size));
  if (copied) written_ += *copied;
  return copied;
}

// A sink that gathers writes fails on bytes taken in earlier calls, perhaps of an earlier
// entry: the place where its output stopped tells whose bytes they were.
template <class T>
Result<T> Writer::handed_on(Result<T> result) {
  // For a sink that gathers writes, this can lag `written_`, which counts bytes the sink accepted.
  const std::uint64_t reached = sink_->reached();
  if (!result) {
    failed_entry_ = entry_at(reached);
    return result;
  }
  // An entry is written out once the output has reached the next one.
  while (entries_.size() > 1 && entries_[1].first <= reached) entries_.pop_front();
  return result;
}

std::optional<std::string> Writer::entry_at(std::uint64_t offset) const {
  // Searches from the newest entry for the last one starting at or before the offset. With "a" at
  // 0 and "b" at 1024, offset 1500 gives "b".
  if (end_at_ && offset >= *end_at_) return std::nullopt;
  for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
    if (entry->first <= offset) return entry->second;
  }
  return std::nullopt;
}

}  // namespace vesk::tar
