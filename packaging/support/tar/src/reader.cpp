#include "support/tar/reader.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "support/core/utf8.hpp"

namespace vesk::tar {
namespace {

constexpr std::size_t kBodyChunk = 64 * 1024;

std::unexpected<TarError> error_of(TarError::Kind kind) {
  return std::unexpected(TarError::of(kind));
}

Bytes until_nul(ByteView bytes) {
  auto end = std::find(bytes.begin(), bytes.end(), 0);
  return Bytes(bytes.begin(), end);
}

// What a pax extended header sets for the entry after it.
struct PaxValues {
  std::optional<Bytes>& path;
  std::optional<std::uint64_t>& size;
};

std::optional<std::uint64_t> parse_decimal(ByteView text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (auto c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::expected<void, TarError> apply_pax_value(ByteView key, ByteView value, PaxValues out) {
  const auto name = as_text(key);
  if (name == "path") {
    // An empty value withdraws the keyword.
    out.path =
        value.empty() ? std::nullopt : std::optional<Bytes>(Bytes(value.begin(), value.end()));
  } else if (name == "size") {
    if (value.empty()) {
      out.size.reset();
      return {};
    }
    auto size = parse_decimal(value);
    if (!size) {
      return std::unexpected(TarError::invalid_pax_number("size", std::string(as_text(value))));
    }
    out.size = *size;
  }
  return {};
}

// One record "LEN KEY=VALUE\n", LEN counting the whole record; returns its length.
std::expected<std::size_t, TarError> apply_pax_record(ByteView body, std::size_t at,
                                                      PaxValues out) {
  auto malformed = [&] { return std::unexpected(TarError::malformed_pax_record(at)); };
  const auto rest = body.subspan(at);
  const auto space = std::find(rest.begin(), rest.end(), ' ') - rest.begin();
  const auto length = parse_decimal(rest.first(static_cast<std::size_t>(space)));
  // The shortest record has its length, a space, a key, '=' and a line feed.
  if (!length || *length > rest.size() || *length < static_cast<std::uint64_t>(space) + 4) {
    return malformed();
  }
  const auto record = rest.first(static_cast<std::size_t>(*length));
  if (record.back() != '\n') return malformed();
  const auto text = record.subspan(static_cast<std::size_t>(space) + 1)
                        .first(record.size() - static_cast<std::size_t>(space) - 2);
  const auto equals = std::find(text.begin(), text.end(), '=') - text.begin();
  if (equals == 0 || static_cast<std::size_t>(equals) == text.size()) return malformed();
  const auto key = text.first(static_cast<std::size_t>(equals));
  const auto value = text.subspan(static_cast<std::size_t>(equals) + 1);
  if (auto r = apply_pax_value(key, value, out); !r) return std::unexpected(r.error());
  return record.size();
}

std::expected<void, TarError> apply_pax_header(ByteView body, PaxValues out) {
  for (std::size_t at = 0; at < body.size();) {
    auto length = apply_pax_record(body, at, out);
    if (!length) return std::unexpected(length.error());
    at += *length;
  }
  return {};
}

bool is_record(std::uint8_t type) {
  return type == kGnuLongName || type == kGnuLongLinkName || type == kPaxExtended ||
         type == kPaxGlobal;
}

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
  if (done_) return std::nullopt;
  auto entry = advance();
  if (!entry) failed_ = entry.error();
  return entry;
}

std::expected<std::size_t, TarError> Reader::read_body(std::span<std::uint8_t> out) {
  if (failed_) return std::unexpected(*failed_);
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
  auto left = source_->remaining();
  if (left && *left >= body_left_) {
    // The whole body is there: read it into one buffer of its size.
    body.resize(static_cast<std::size_t>(body_left_));
    std::size_t filled = 0;
    while (filled < body.size()) {
      auto got = read_body(std::span(body).subspan(filled));
      if (!got) return std::unexpected(got.error());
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
  if (auto r = skip_rest(); !r) return std::unexpected(r.error());
  while (true) {
    auto header = read_header();
    if (!header) return std::unexpected(header.error());
    if (!*header) {
      done_ = true;
      return std::nullopt;
    }
    const Block& block = **header;
    const auto type = block[kTypeflag.offset];
    if (!is_record(type)) return entry_from(block);
    auto size = read_number(field_bytes(block, kSize), "size");
    if (!size) return std::unexpected(size.error());
    if (auto r = apply_record(type, *size); !r) return std::unexpected(r.error());
  }
}

std::expected<void, TarError> Reader::apply_record(std::uint8_t type, std::uint64_t size) {
  if (type == kGnuLongName) {
    auto body = read_record(size, TarError::Record::LongName, kMaxLongNameRecord);
    if (!body) return std::unexpected(body.error());
    next_path_ = until_nul(*body);
  } else if (type == kPaxExtended) {
    auto body = read_record(size, TarError::Record::Pax, kMaxPaxRecord);
    if (!body) return std::unexpected(body.error());
    return apply_pax_header(*body, PaxValues{next_path_, next_size_});
  } else {
    // Link targets and global defaults mean nothing to the readers: pass over them.
    start_body(size);
    return skip_rest();
  }
  return {};
}

std::expected<std::optional<Entry>, TarError> Reader::entry_from(const Block& block) {
  if (block[kTypeflag.offset] == kGnuSparse && block[kGnuSparseExtendedFlag] != 0) {
    if (auto r = skip_sparse_map(); !r) return std::unexpected(r.error());
  }
  // A pax size stands for the header's field, which then need not hold a number.
  if (next_size_) return entry_from_values(block, *next_size_);
  auto size = read_number(field_bytes(block, kSize), "size");
  if (!size) return std::unexpected(size.error());
  return entry_from_values(block, *size);
}

Entry Reader::entry_from_values(const Block& block, std::uint64_t size) {
  Entry entry{.path = next_path_ ? std::move(*next_path_) : header_path(block),
              .size = size,
              .type = block[kTypeflag.offset]};
  next_path_.reset();
  next_size_.reset();
  start_body(size);
  // The next header lies past this body and its padding.
  source_->will_read(body_left_ + padding_left_, kBlockSize);
  return entry;
}

std::expected<void, TarError> Reader::skip_sparse_map() {
  // Each block says whether another one follows; all come before the body.
  while (true) {
    Block block;
    auto got = source_->read(block);
    if (!got) return std::unexpected(got.error());
    if (*got < block.size()) return error_of(TarError::Kind::TruncatedHeader);
    if (block[kGnuSparseMapExtendedFlag] == 0) return {};
  }
}

std::expected<std::optional<Block>, TarError> Reader::read_header() {
  Block block;
  auto got = source_->read(block);
  if (!got) return std::unexpected(got.error());
  if (*got == 0) return std::nullopt;
  if (*got < block.size()) return error_of(TarError::Kind::TruncatedHeader);
  if (is_zero_block(block)) return std::nullopt;
  if (!checksum_matches(block)) return error_of(TarError::Kind::ChecksumMismatch);
  return block;
}

std::expected<Bytes, TarError> Reader::read_record(std::uint64_t size, TarError::Record record,
                                                   std::uint64_t limit) {
  if (size > limit) {
    return std::unexpected(TarError::record_too_large(record, size, limit));
  }
  start_body(size);
  auto body = read_body();
  if (!body) return body;
  if (body->size() < size) return error_of(TarError::Kind::TruncatedEntry);
  if (auto r = skip_rest(); !r) return std::unexpected(r.error());
  return body;
}

void Reader::start_body(std::uint64_t size) {
  body_left_ = size;
  padding_left_ = padding_after(size);
}

std::expected<void, TarError> Reader::skip_rest() {
  if (auto r = skip_exactly(*source_, std::exchange(body_left_, 0)); !r) return r;
  return skip_exactly(*source_, std::exchange(padding_left_, 0));
}

}  // namespace vesk::tar
