/*
 * Parses a pax extended header body as a run of "length key=value\n" records, where the length
 * counts the whole record, its own digits included. `parse_pax_header` steps from record to record
 * by those lengths, `apply_record` checks each record's framing, and `apply_value` keeps path,
 * linkpath and size. Only the first GNU.sparse. key is kept, and other keys are ignored. A
 * repeated path, linkpath or size key overwrites the earlier value.
 */
#include "support/tar/pax_header.hpp"

#include <algorithm>
#include <limits>

namespace vesk::tar {
namespace {

// Rejects empty text, non-digits and overflow. The bound is checked before multiplying, so value *
// 10 + digit never exceeds the maximum.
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

std::expected<void, TarError> apply_value(ByteView key, ByteView value, PaxValues& out) {
  const auto name = as_text(key);
  if (name == "path") {
    out.path = Bytes(value.begin(), value.end());
  } else if (name == "linkpath") {
    out.linkpath = Bytes(value.begin(), value.end());
  } else if (name == "size") {
    auto size = parse_decimal(value);
    if (!size) {
      return std::unexpected(TarError::invalid_pax_number("size", std::string(as_text(value))));
    }
    out.size = *size;
  } else if (name.starts_with("GNU.sparse.") && !out.sparse_key) {
    out.sparse_key = std::string(name);
  }
  return {};
}

// One record at `at`; returns its length.
std::expected<std::size_t, TarError> apply_record(ByteView body, std::size_t at, PaxValues& out) {
  // The offset reported is where the record starts within the body.
  auto malformed = [&] { return std::unexpected(TarError::malformed_pax_record(at)); };
  const auto rest = body.subspan(at);
  // With no space, `space` is the rest's whole length, so the length test below fails and the
  // record is malformed.
  const auto space = std::find(rest.begin(), rest.end(), ' ') - rest.begin();
  const auto length = parse_decimal(rest.first(static_cast<std::size_t>(space)));
  // The shortest record has its length, a space, a key, '=' and a line feed.
  if (!length || *length > rest.size() || *length < static_cast<std::uint64_t>(space) + 4) {
    return malformed();
  }
  const auto record = rest.first(static_cast<std::size_t>(*length));
  if (record.back() != '\n') return malformed();
  // Drops the length, the space and the final line feed, so "6 a=b\n" leaves "a=b".
  const auto text = record.subspan(static_cast<std::size_t>(space) + 1)
                        .first(record.size() - static_cast<std::size_t>(space) - 2);
  const auto equals = std::find(text.begin(), text.end(), '=') - text.begin();
  // An empty key or a missing '=' is malformed, but an empty value is allowed.
  if (equals == 0 || static_cast<std::size_t>(equals) == text.size()) return malformed();
  const auto key = text.first(static_cast<std::size_t>(equals));
  const auto value = text.subspan(static_cast<std::size_t>(equals) + 1);
  if (auto r = apply_value(key, value, out); !r) return std::unexpected(r.error());
  return record.size();
}

}  // namespace

std::expected<PaxValues, TarError> parse_pax_header(ByteView body) {
  PaxValues values;
  // Each record is at least four bytes and never longer than what is left, so the loop always
  // advances and ends exactly at the body's end.
  for (std::size_t at = 0; at < body.size();) {
    auto length = apply_record(body, at, values);
    if (!length) return std::unexpected(length.error());
    at += *length;
  }
  return values;
}

}  // namespace vesk::tar
