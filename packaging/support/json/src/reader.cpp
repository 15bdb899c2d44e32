/*
 * A pull-style JSON reader over one text buffer. Callers `peek` at the kind of the next value,
 * then call the matching read, skip or begin call. They walk containers with `next_key` or
 * `next_element` until it says false, and end with `finish` to reject anything that follows. All
 * calls share `pos_`, the byte offset into `text_`, and `first_`, a stack with one flag per open
 * container saying whether no member has been read yet. That stack both caps nesting at
 * `kMaxDepth` and decides whether a comma is required. Errors carry a line and column derived from
 * a byte offset.
 */
#include "support/json/reader.hpp"

#include <charconv>

#include <fmt/format.h>

#include "support/core/hex.hpp"
#include "support/core/quote.hpp"
#include "support/core/short_escape.hpp"
#include "support/core/utf8.hpp"

namespace vesk::json {

std::string JsonError::text() const {
  if (!has_position) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

// Only the four JSON whitespace bytes are skipped; any other byte or the end of the text stops the
// scan.
void Reader::skip_whitespace() {
  while (!at_end()) {
    char c = current();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

// An error placed where `index` bytes have been read: on the line that holds that
// position, with the number of that line's bytes already read as its column.
JsonError Reader::error_at(std::string message, std::size_t index) const {
  index = std::min(index, text_.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return JsonError{std::move(message), line, index - line_start, true};
}

JsonError Reader::error(std::string message) const {
  return error_at(std::move(message), pos_);
}

// An error about the byte at the read position, which counts as read.
JsonError Reader::peek_error(std::string message) const {
  // At the end of the text nothing is counted. For "nul!" the reader stops at `!` (index 3) and
  // reports column 4.
  return error_at(std::move(message), pos_ + (at_end() ? 0 : 1));
}

// The kind is chosen from the first byte alone, so "tx" peeks as Bool. The rest of a literal or
// number is checked only by the read that follows.
JsonResult<Kind> Reader::peek() {
  skip_whitespace();
  if (at_end()) return std::unexpected(error("EOF while parsing a value"));
  switch (current()) {
    case '{':
      return Kind::Object;
    case '[':
      return Kind::Array;
    case '"':
      return Kind::String;
    case 't':
    case 'f':
      return Kind::Bool;
    case 'n':
      return Kind::Null;
    default:
      break;
  }
  char c = current();
  if (c == '-' || (c >= '0' && c <= '9')) return Kind::Number;
  return std::unexpected(peek_error("expected value"));
}

JsonResult<void> Reader::enter() {
  // The depth check comes before the bracket is consumed, so the opening bracket that would make
  // kMaxDepth + 1 containers is the one reported.
  if (static_cast<int>(first_.size()) >= kMaxDepth) {
    return std::unexpected(peek_error("recursion limit exceeded"));
  }
  // Consumes the bracket and pushes true: no member read yet, so the first member needs no comma.
  ++pos_;
  first_.push_back(true);
  return {};
}

JsonResult<void> Reader::begin_object() {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::Object) return std::unexpected(peek_error("expected `{`"));
  return enter();
}

// Moves to the next member of the open object or array that `close` ends. At `close`,
// consumes it, leaves the container and says false; before another member, consumes the
// comma that must come between two members and says true. `eof` and `separator` are the
// container's own error texts.
JsonResult<bool> Reader::next_member(char close, std::string_view eof, std::string_view separator) {
  skip_whitespace();
  if (at_end()) return std::unexpected(error(std::string(eof)));
  if (current() == close) {
    ++pos_;
    first_.pop_back();
    return false;
  }
  // `first_.back()` is false once a member has been read, so a comma must come before the next
  // one. Callers clear the flag; this method never does.
  if (!first_.back()) {
    if (current() != ',') return std::unexpected(peek_error(std::string(separator)));
    ++pos_;
    skip_whitespace();
    if (at_end()) return std::unexpected(error("EOF while parsing a value"));
    // For "[1,]" the `]` after the comma is reported as a trailing comma at column 4.
    if (current() == close) return std::unexpected(peek_error("trailing comma"));
  }
  return true;
}

// Returns an empty optional when `}` closes the object, otherwise the key, with `pos_` just past
// the `:`. The caller must then read or skip the member's value before calling again.
JsonResult<std::optional<std::string>> Reader::next_key() {
  auto more = next_member('}', "EOF while parsing an object", "expected `,` or `}`");
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::optional<std::string>{};
  if (current() != '"') return std::unexpected(peek_error("key must be a string"));
  // The flag is cleared as soon as a string key is seen, so the next call demands a comma.
  first_.back() = false;
  std::string key;
  if (auto r = parse_string_into(key); !r) return std::unexpected(r.error());
  skip_whitespace();
  if (at_end()) return std::unexpected(error("EOF while parsing an object"));
  if (current() != ':') return std::unexpected(peek_error("expected `:`"));
  ++pos_;
  return std::optional<std::string>{std::move(key)};
}

JsonResult<void> Reader::begin_array() {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::Array) return std::unexpected(peek_error("expected `[`"));
  return enter();
}

JsonResult<bool> Reader::next_element() {
  auto more = next_member(']', "EOF while parsing a list", "expected `,` or `]`");
  // The flag is touched only when a member follows. When the array closed, `first_` was popped and
  // `back()` would belong to the enclosing container.
  if (more && *more) first_.back() = false;
  return more;
}

// Reads exactly four hex digits, most significant first, so "00e9" gives 0xE9. Running out of text
// is an EOF error, and a non-hex byte is an invalid escape.
JsonResult<char32_t> Reader::parse_hex4() {
  char32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end()) return std::unexpected(error("EOF while parsing a string"));
    auto digit = hex_digit_value(current());
    if (!digit) return std::unexpected(peek_error("invalid escape"));
    value = value * 16 + static_cast<char32_t>(*digit);
    ++pos_;
  }
  return value;
}

// Precondition: `pos_` is on the opening quote, which every caller checks first. Decoded text is
// appended to `out`, and `pos_` ends just past the closing quote.
JsonResult<void> Reader::parse_string_into(std::string& out) {
  ++pos_;  // opening quote
  while (true) {
    if (at_end()) return std::unexpected(error("EOF while parsing a string"));
    auto c = static_cast<unsigned char>(current());
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c < 0x20) {
      return std::unexpected(
          peek_error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    // A valid multi-byte UTF-8 sequence is copied unchanged, advancing by the length
    // `decode_utf8_at` found.
    if (c >= 0x80) {
      auto step = decode_utf8_at(text_, pos_);
      if (!step) return std::unexpected(peek_error("invalid unicode code point"));
      out.append(text_.substr(pos_, step->length));
      pos_ += step->length;
      continue;
    }
    ++pos_;
    if (c != '\\') {
      out.push_back(static_cast<char>(c));
      continue;
    }
    if (at_end()) return std::unexpected(error("EOF while parsing a string"));
    char e = current();
    ++pos_;
    // Covers the escapes that map to a single byte, such as `\"`, `\\`, `\n` and `\t`. The `/`
    // escape is handled below.
    if (auto plain = short_escaped_char(e)) {
      out.push_back(*plain);
      continue;
    }
    switch (e) {
      case '/':
        out.push_back('/');
        break;
      case 'u': {
        auto unit = parse_hex4();
        if (!unit) return std::unexpected(unit.error());
        char32_t cp = *unit;
        // A trailing (low) surrogate with no leading one before it is rejected.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return std::unexpected(error("lone leading surrogate in hex escape"));
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            return std::unexpected(error("unexpected end of hex escape"));
          }
          pos_ += 2;
          auto low = parse_hex4();
          if (!low) return std::unexpected(low.error());
          if (*low < 0xDC00 || *low > 0xDFFF) {
            return std::unexpected(error("lone leading surrogate in hex escape"));
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        return std::unexpected(error("invalid escape"));
    }
  }
}

JsonResult<std::string> Reader::read_string() {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::String) return std::unexpected(peek_error("expected string"));
  std::string out;
  if (auto r = parse_string_into(out); !r) return std::unexpected(r.error());
  return out;
}

// Scans the JSON number grammar first, then converts the scanned text.
JsonResult<Number> Reader::read_number() {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::Number) return std::unexpected(peek_error("expected number"));
  std::size_t start = pos_;
  auto is_digit = [&] { return !at_end() && current() >= '0' && current() <= '9'; };
  bool negative = current() == '-';
  if (negative) ++pos_;
  if (at_end()) return std::unexpected(error("EOF while parsing a value"));
  // A leading zero may not be followed by a digit. For "[01]" the `1` is reported at column 3.
  if (current() == '0') {
    ++pos_;
    if (is_digit()) return std::unexpected(peek_error("invalid number"));
  } else if (is_digit()) {
    while (is_digit()) ++pos_;
  } else {
    return std::unexpected(peek_error("invalid number"));
  }
  // Any fraction or exponent makes the number a Float.
  bool integral = true;
  if (!at_end() && current() == '.') {
    integral = false;
    ++pos_;
    if (!is_digit())
      return std::unexpected(at_end() ? error("EOF while parsing a value")
                                      : peek_error("invalid number"));
    while (is_digit()) ++pos_;
  }
  if (!at_end() && (current() == 'e' || current() == 'E')) {
    integral = false;
    ++pos_;
    if (!at_end() && (current() == '+' || current() == '-')) ++pos_;
    if (!is_digit())
      return std::unexpected(at_end() ? error("EOF while parsing a value")
                                      : peek_error("invalid number"));
    while (is_digit()) ++pos_;
  }
  Number n;
  // `text` keeps the number's exact spelling from the source.
  n.text = std::string(text_.substr(start, pos_ - start));
  const char* first = n.text.data();
  const char* last = first + n.text.size();
  // Non-negative integers try unsigned 64-bit. One past UINT64_MAX fails to parse here and falls
  // through to Float.
  if (integral && !negative) {
    auto [p, ec] = std::from_chars(first, last, n.unsigned_value);
    if (ec == std::errc() && p == last) return n;
  } else if (integral) {
    auto [p, ec] = std::from_chars(first, last, n.negative_value);
    if (ec == std::errc() && p == last) {
      n.type = Number::Type::Negative;
      return n;
    }
  }
  // Integers too large for their 64-bit type land here as Float. Out of range is reported only for
  // non-integral spellings, so an integer spelling is never rejected for size.
  n.type = Number::Type::Float;
  auto [p, ec] = std::from_chars(first, last, n.float_value);
  if (ec == std::errc::result_out_of_range && !integral) {
    return std::unexpected(error("number out of range"));
  }
  return n;
}

// Matches `word` byte by byte. "tru" ends early and reports EOF at column 3.
JsonResult<void> Reader::expect_literal(std::string_view word) {
  for (char c : word) {
    if (at_end()) return std::unexpected(error("EOF while parsing a value"));
    if (current() != c) return std::unexpected(peek_error("expected ident"));
    ++pos_;
  }
  return {};
}

JsonResult<bool> Reader::read_bool() {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::Bool) return std::unexpected(peek_error("expected boolean"));
  // `peek` saw only a `t` or `f`; `expect_literal` checks the remaining letters.
  bool value = current() == 't';
  if (auto r = expect_literal(value ? "true" : "false"); !r) return std::unexpected(r.error());
  return value;
}

JsonResult<void> Reader::read_null() {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::Null) return std::unexpected(peek_error("expected null"));
  return expect_literal("null");
}

// Consumes the next value of any kind, recursing once per nesting level. `enter` bounds the depth
// at kMaxDepth.
JsonResult<void> Reader::skip_value() {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  switch (*kind) {
    case Kind::Null:
      return read_null();
    case Kind::Bool: {
      auto r = read_bool();
      if (!r) return std::unexpected(r.error());
      return {};
    }
    case Kind::Number: {
      auto r = read_number();
      if (!r) return std::unexpected(r.error());
      return {};
    }
    case Kind::String: {
      auto r = read_string();
      if (!r) return std::unexpected(r.error());
      return {};
    }
    case Kind::Array: {
      if (auto r = begin_array(); !r) return r;
      while (true) {
        auto more = next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        if (auto r = skip_value(); !r) return r;
      }
    }
    case Kind::Object: {
      if (auto r = begin_object(); !r) return r;
      while (true) {
        auto key = next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) return {};
        if (auto r = skip_value(); !r) return r;
      }
    }
  }
  return {};
}

// Consumes the next value and returns a short description of it for error texts. With `reveal`
// false, string and number contents are left out; arrays and objects are only named.
JsonResult<std::string> Reader::describe_value(bool reveal) {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  switch (*kind) {
    case Kind::Null:
      if (auto r = read_null(); !r) return std::unexpected(r.error());
      return std::string("null");
    case Kind::Bool: {
      auto b = read_bool();
      if (!b) return std::unexpected(b.error());
      return fmt::format("boolean `{}`", *b);
    }
    case Kind::Number: {
      auto n = read_number();
      if (!n) return std::unexpected(n.error());
      bool integer = n->type != Number::Type::Float;
      if (!reveal) return std::string(integer ? "integer" : "floating point");
      return fmt::format("{} `{}`", integer ? "integer" : "floating point", shown_value(n->text));
    }
    case Kind::String: {
      auto s = read_string();
      if (!s) return std::unexpected(s.error());
      if (!reveal) return std::string("string");
      return fmt::format("string {}", quote_text(*s));
    }
    case Kind::Array:
      if (auto r = skip_value(); !r) return std::unexpected(r.error());
      return std::string("sequence");
    case Kind::Object:
      if (auto r = skip_value(); !r) return std::unexpected(r.error());
      return std::string("map");
  }
  return std::string();
}

// Only whitespace may follow the last value.
JsonResult<void> Reader::finish() {
  skip_whitespace();
  if (!at_end()) return std::unexpected(peek_error("trailing characters"));
  return {};
}

}  // namespace vesk::json
