/*
 * Parses and prints splash segments: a path, optionally followed by a byte range in brackets, such
 * as `splash/a.png[0x1000:0x2000]`. parse_splash_segment splits the text around the last '[' and
 * the first ']'. It reads both offsets through parse_splash_offset, which takes hex after a 0x or
 * 0X prefix and decimal otherwise. Failures come back as a SplashSegmentError whose kind selects
 * the wording in message() and debug(). splash_segment_text goes the other way and always writes
 * the offsets in lowercase hex.
 */
#include "package_format/manifest/splash_segment.hpp"

#include <fmt/format.h>

#include <limits>

#include "support/core/quote.hpp"

namespace vesk {
namespace {

// Letters a-f are read as 10-15 in every base and then refused when not below the base, so 'a' is
// a digit in base 16 but gives -1 in base 10.
int digit_in_base(char c, unsigned base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value < static_cast<int>(base) ? value : -1;
}

// An optional "+", then one or more digits of the base, the value fitting in 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, unsigned base) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = digit_in_base(c, base);
    if (digit < 0) return std::nullopt;
    // Overflow is checked before multiplying: in base 10 with digit 6, any value above
    // (2^64-1-6)/10 would wrap, so the text is refused instead.
    if (value > (kMax - static_cast<std::uint64_t>(digit)) / base) return std::nullopt;
    value = value * base + static_cast<std::uint64_t>(digit);
  }
  return value;
}

std::unexpected<SplashSegmentError> segment_error(SplashSegmentError::Kind kind,
                                                  std::string_view text) {
  return std::unexpected(SplashSegmentError{kind, std::string(text)});
}

}  // namespace

std::string SplashSegmentError::message() const {
  switch (kind) {
    case Kind::Malformed:
      return fmt::format("malformed splash segment {} (expected `path[start:end]` or `path`)",
                         quote_text(text));
    case Kind::NotANumber:
      return fmt::format("not a number: {}", quote_text(text));
    case Kind::EndBeforeStart:
      return "end < start";
  }
  return {};
}

std::string SplashSegmentError::debug() const {
  switch (kind) {
    case Kind::Malformed:
      return fmt::format("Malformed({})", quote_text(text));
    case Kind::NotANumber:
      return fmt::format("NotANumber({})", quote_text(text));
    case Kind::EndBeforeStart:
      return "EndBeforeStart";
  }
  return {};
}

std::optional<std::uint64_t> parse_splash_offset(std::string_view text) {
  // A bare "0x" leaves empty text for parse_unsigned, which refuses it.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return parse_unsigned(text.substr(2), 16);
  }
  return parse_unsigned(text, 10);
}

std::expected<SplashSegment, SplashSegmentError> parse_splash_segment(std::string_view text) {
  using Kind = SplashSegmentError::Kind;
  // Without any '[' the whole text is a path with no range, even if it contains ']' or ':'.
  auto open = text.rfind('[');
  if (open == std::string_view::npos) return SplashSegment{std::string(text), std::nullopt};
  auto close = text.find(']');
  // A ']' that comes before the last '[' is malformed: for `a]b[0:4]`, close is 1 and open is 3.
  if (close == std::string_view::npos || close < open) return segment_error(Kind::Malformed, text);
  auto inner = text.substr(open + 1, close - open - 1);
  auto colon = inner.find(':');
  if (colon == std::string_view::npos) return segment_error(Kind::Malformed, text);
  auto start_text = inner.substr(0, colon);
  auto start = parse_splash_offset(start_text);
  if (!start) return segment_error(Kind::NotANumber, start_text);
  // Everything after the first colon is end text, so `1:2:3` gives the end `2:3`, which then fails
  // as a number.
  auto end_text = inner.substr(colon + 1);
  auto end = parse_splash_offset(end_text);
  if (!end) return segment_error(Kind::NotANumber, end_text);
  // The error carries no text because its message quotes none.
  if (*end < *start) return segment_error(Kind::EndBeforeStart, "");
  return SplashSegment{std::string(text.substr(0, open)), std::pair{*start, *end}};
}

std::string splash_segment_text(const SplashSegment& segment) {
  if (!segment.byte_range) return segment.path;
  // A range of 16 to 16 on path `s` prints as `s[0x10:0x10]`.
  return fmt::format("{}[0x{:x}:0x{:x}]", segment.path, segment.byte_range->first,
                     segment.byte_range->second);
}

}  // namespace vesk
