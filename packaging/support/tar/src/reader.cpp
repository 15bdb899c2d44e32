/*
 * Reads a tar stream entry by entry from a Source. `next()` calls `advance()`, which first skips
 * whatever body and padding of the previous entry went unread. It then reads headers, passing GNU
 * long-name, long-link and pax records, read whole under size limits, to `records_`, until an
 * ordinary header becomes an Entry through `records_.take_entry`. `body_left_` and `padding_left_`
 * hold the current entry's unread bytes and are shared by `start_body`, `read_body` and
 * `skip_rest`. The first error `next()` or a source read hits is stored in `failed_` and returned
 * by every later call of `next()` or `read_body`.
 */
#include "support/tar/reader.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "support/core/utf8.hpp"
#include "support/tar/entry_records.hpp"
#include "support/tar/pax_header.hpp"

namespace vesk::tar {
namespace {

constexpr std::size_t kBodyChunk = 64 * 1024;

std::unexpected<TarError> error_of(TarError::Kind kind) {
  return std::unexpected(TarError::of(kind));
}

// These five type flags are records that precede an entry, not entries of their own.
bool is_record(std::uint8_t type) {
  return type == kGnuLongName || type == kGnuLongLinkName || type == kPaxExtended ||
         type == kSolarisPaxExtended || type == kPaxGlobal;
}

// A skip that ends short means the source ran out inside a body or its padding.
std::expected<void, TarError> skip_exactly(Source& source, std::uint64_t count) {
  auto skipped = source.skip(count);
  if (!skipped) return std::unexpected(skipped.error());
  if (*skipped < count) return error_of(TarError::Kind::TruncatedEntry);
  return {};
}

}  // namespace

std::string Entry::path_text() const {
  return lossy_utf8(as_text(path));
}

std::expected<std::optional<Entry>, TarError> Reader::next() {
  if (failed_) return std::unexpected(*failed_);
  // After the end, every call returns no entry.
  if (done_) return std::nullopt;
  auto entry = advance();
  if (!entry) failed_ = entry.error();
  return entry;
}

std::expected<std::size_t, TarError> Reader::read_body(std::span<std::uint8_t> out) {
  if (failed_) return std::unexpected(*failed_);
  // Capped by `body_left_`, so reading never runs into padding or the next header. A result of 0
  // means this entry's body is done.
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), body_left_));
  if (want == 0) return 0;
  auto got = source_->read(out.first(want));
  if (!got) {
    failed_ = got.error();
    return std::unexpected(got.error());
  }
  body_left_ -= *got;
  return *got;
}

std::expected<Bytes, TarError> Reader::read_body() {
  if (failed_) return std::unexpected(*failed_);
  Bytes body;
  // When the source knows its remaining size and that covers the body, the body gets one
  // exact-size buffer. Otherwise it grows 64 KiB at a time, so a declared size larger than the
  // data is never allocated up front.
  auto left = source_->remaining();
  if (left && *left >= body_left_) {
    // The whole body is there: read it into one buffer of its size.
    body.resize(static_cast<std::size_t>(body_left_));
    std::size_t filled = 0;
    while (filled < body.size()) {
      auto got = read_body(std::span(body).subspan(filled));
      if (!got) return std::unexpected(got.error());
      // A zero read means the source ended, and the shorter body is returned for the caller to
      // judge.
      if (*got == 0) break;
      filled += *got;
    }
    body.resize(filled);
    return body;
  }
  if (left) body.reserve(static_cast<std::size_t>(std::min(body_left_, *left)));
  while (body_left_ > 0) {
    const auto at = body.size();
    body.resize(at + static_cast<std::size_t>(std::min<std::uint64_t>(body_left_, kBodyChunk)));
    auto got = read_body(std::span(body).subspan(at));
    if (!got) return std::unexpected(got.error());
    body.resize(at + *got);
    if (*got == 0) break;
  }
  return body;
}

std::expected<std::optional<Entry>, TarError> Reader::advance() {
  // Consumes any body the caller left unread, so the next read starts at a header.
  if (auto r = skip_rest(); !r) return std::unexpected(r.error());
  while (true) {
    auto header = read_header();
    if (!header) return std::unexpected(header.error());
    if (!*header) {
      // `records_.check_end` decides whether records still pending make this end an error.
      if (auto r = records_.check_end(); !r) return std::unexpected(r.error());
      done_ = true;
      return std::nullopt;
    }
    const Block& block = **header;
    if (!is_record(block[kTypeflag.offset])) return entry_from(block);
    // After a record, the loop reads the next header.
    if (auto r = apply_record(block); !r) return std::unexpected(r.error());
  }
}

std::expected<void, TarError> Reader::apply_record(const Block& block) {
  const auto type = block[kTypeflag.offset];
  // The size is parsed before dispatch, so every record's size is checked and used for its limit.
  auto size = read_number(field_bytes(block, kSize), "size");
  if (!size) return std::unexpected(size.error());
  if (type == kGnuLongName) {
    auto body = read_record(*size, TarError::Record::LongName, kMaxLongNameRecord);
    if (!body) return std::unexpected(body.error());
    records_.add_long_name(block, *body);
    return {};
  }
  if (type == kGnuLongLinkName) {
    auto body = read_record(*size, TarError::Record::LongLink, kMaxLongNameRecord);
    if (!body) return std::unexpected(body.error());
    // The body is read so that the stream moves past it and the limit applies, but only the header
    // block is passed on.
    records_.add_long_link(block);
    return {};
  }
  auto body = read_record(*size, TarError::Record::Pax, kMaxPaxRecord);
  if (!body) return std::unexpected(body.error());
  auto values = parse_pax_header(*body);
  if (!values) return std::unexpected(values.error());
  // A global header goes to `check_global_header` instead of being kept for the next entry.
  if (type == kPaxGlobal) return check_global_header(block, *values);
  records_.add_pax_header(block, std::move(*values));
  return {};
}

std::expected<std::optional<Entry>, TarError> Reader::entry_from(const Block& block) {
  auto entry = records_.take_entry(block);
  if (!entry) return std::unexpected(entry.error());
  // From here `read_body` serves this entry's bytes, and `advance()` skips any of them left
  // unread.
  start_body(entry->size);
  // The next header lies past this body and its padding.
  source_->will_read(body_left_ + padding_left_, kBlockSize);
  return std::move(*entry);
}

std::expected<std::optional<Block>, TarError> Reader::read_header() {
  Block block;
  auto got = source_->read(block);
  if (!got) return std::unexpected(got.error());
  // Zero bytes is a clean end and a partial block is truncation. An all-zero block ends the
  // archive before the checksum test, which it would fail.
  if (*got == 0) return std::nullopt;
  if (*got < block.size()) return error_of(TarError::Kind::TruncatedHeader);
  if (is_zero_block(block)) return std::nullopt;
  if (!checksum_matches(block)) return error_of(TarError::Kind::ChecksumMismatch);
  return block;
}

std::expected<Bytes, TarError> Reader::read_record(std::uint64_t size, TarError::Record record,
                                                   std::uint64_t limit) {
  // The limit is checked before any buffer is sized from the header's number.
  if (size > limit) {
    return std::unexpected(TarError::record_too_large(record, size, limit));
  }
  start_body(size);
  auto body = read_body();
  if (!body) return body;
  // A shorter body means the source ended inside the record.
  if (body->size() < size) return error_of(TarError::Kind::TruncatedEntry);
  // Only the padding is left here, and skipping it puts the stream on the next header.
  if (auto r = skip_rest(); !r) return std::unexpected(r.error());
  return body;
}

void Reader::start_body(std::uint64_t size) {
  body_left_ = size;
  padding_left_ = padding_after(size);
}

std::expected<void, TarError> Reader::skip_rest() {
  // `std::exchange` clears both counters before skipping, so they are zero whether or not the skip
  // succeeds.
  if (auto r = skip_exactly(*source_, std::exchange(body_left_, 0)); !r) return r;
  return skip_exactly(*source_, std::exchange(padding_left_, 0));
}

}  // namespace vesk::tar
