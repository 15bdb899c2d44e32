/*
 * Turns one bare TOML token (any scalar but a string) into a boolean, integer, float or date-time,
 * or into an error message. parse_scalar picks the kind by the token's shape: the words true and
 * false, then a date or time shape, then floats (inf, nan, or a point or exponent outside a
 * prefixed integer), then integers. Integers are built as an unsigned magnitude and then signed.
 * Floats are checked by split_float and converted with std::from_chars once underscores are gone.
 * Date-times are read left to right by take_* helpers that consume their string_view and check
 * each field's range.
 */
#include "literal.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "support/core/hex.hpp"

namespace vesk::toml::literal {
namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Digits of `base` with single underscores allowed between two digits.
bool valid_digit_run(std::string_view s, int base) {
  // An empty run is refused, so "0x", "1." and "1e" all fail here.
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') {
      // An underscore needs a digit on both sides: "1_000" passes, while "_1", "1_" and "1__0"
      // fail.
      if (i == 0 || i + 1 == s.size() || s[i - 1] == '_' || s[i + 1] == '_') return false;
    } else if (auto d = hex_digit_value(s[i]); !d || *d >= static_cast<unsigned>(base)) {
      return false;
    }
  }
  return true;
}

enum class Digits { Ok, Invalid, Overflow };

// The value of a valid digit run, refusing values above 2^64 - 1.
Digits digit_run_value(std::string_view s, int base, std::uint64_t& out) {
  if (!valid_digit_run(s, base)) return Digits::Invalid;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c == '_') continue;
    auto d = static_cast<std::uint64_t>(*hex_digit_value(c));
    // Tests v * base + d <= 2^64 - 1 without overflowing. In base 10 with v = 1844674407370955161:
    // d = 5 gives a limit of 1844674407370955161, so v passes and the result is 2^64 - 1; d = 6
    // gives a limit of 1844674407370955160, so v fails.
    if (v > (kMaxU64 - d) / static_cast<std::uint64_t>(base)) return Digits::Overflow;
    v = v * static_cast<std::uint64_t>(base) + d;
  }
  out = v;
  return Digits::Ok;
}

// A decimal integer part: "0" or digits without a leading zero.
bool valid_decimal_part(std::string_view s) {
  if (!valid_digit_run(s, 10)) return false;
  // "0" passes and "007" fails; "0_1" also fails because its first byte is '0'.
  return s.size() == 1 || s[0] != '0';
}

int prefix_base(std::string_view s) {
  // Only lowercase x, o and b after a leading 0 give a base. "0X1" gets 0 here and then fails the
  // decimal check.
  if (s.size() < 2 || s[0] != '0') return 0;
  switch (s[1]) {
    case 'x':
      return 16;
    case 'o':
      return 8;
    case 'b':
      return 2;
    default:
      return 0;
  }
}

struct FloatParts {
  bool negative = false;
  std::string_view integer, fraction, exponent;  // exponent includes its sign
  bool has_point = false, has_exponent = false;
};

std::optional<FloatParts> split_float(std::string_view s) {
  FloatParts p;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    p.negative = s[0] == '-';
    s.remove_prefix(1);
  }
  auto e = s.find_first_of("eE");
  if (e != std::string_view::npos) {
    p.has_exponent = true;
    p.exponent = s.substr(e + 1);
    s = s.substr(0, e);
  }
  auto dot = s.find('.');
  if (dot != std::string_view::npos) {
    p.has_point = true;
    p.fraction = s.substr(dot + 1);
    s = s.substr(0, dot);
  }
  p.integer = s;
  // A float needs a point or an exponent, so "12" gives nullopt. The integer part may not be empty
  // (".5") and the fraction may not be empty ("1.e5").
  if (!p.has_point && !p.has_exponent) return std::nullopt;
  if (!valid_decimal_part(p.integer)) return std::nullopt;
  if (p.has_point && !valid_digit_run(p.fraction, 10)) return std::nullopt;
  if (p.has_exponent) {
    auto digits = p.exponent;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (!valid_digit_run(digits, 10)) return std::nullopt;
  }
  return p;
}

std::string without_underscores(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '_') out.push_back(c);
  return out;
}

// For a literal the converter called out of range: whether its magnitude is above one
// (an overflow) rather than below the smallest double (an underflow to zero).
bool magnitude_above_one(const FloatParts& p) {
  // The value is 0.d1d2... times 10^(point - first + exp), with `first` the index of the first
  // nonzero digit. "1e400" gives 1 - 0 + 400 > 0 (overflow). "0.001e-400" gives 1 - 3 - 400 < 0
  // (underflow).
  std::string digits = without_underscores(p.integer) + without_underscores(p.fraction);
  auto first = digits.find_first_not_of('0');
  // Digits that are all zeros count as not above one.
  if (first == std::string::npos) return false;
  long long point = static_cast<long long>(without_underscores(p.integer).size());
  long long exp = 0;
  std::string e = without_underscores(p.exponent);
  bool neg = !e.empty() && e[0] == '-';
  for (char c : e) {
    // The cap keeps a very long exponent from overflowing `exp` while leaving it far beyond any
    // double's range.
    if (is_digit(c) && exp < 1000000) exp = exp * 10 + (c - '0');
  }
  if (neg) exp = -exp;
  return point - static_cast<long long>(first) + exp > 0;
}

// Reads exactly n digits as a fixed-width field. On failure neither `s` nor `out` is changed.
bool take_number(std::string_view& s, std::size_t n, int& out) {
  if (s.size() < n) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_digit(s[i])) return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  s.remove_prefix(n);
  return true;
}

bool take_char(std::string_view& s, char c) {
  if (s.empty() || s[0] != c) return false;
  s.remove_prefix(1);
  return true;
}

bool is_leap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Callers check 1 <= m <= 12 before this index. 2000 is a leap year and 1900 is not.
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

bool take_date(std::string_view& s, DateTime& dt) {
  if (!take_number(s, 4, dt.year) || !take_char(s, '-') || !take_number(s, 2, dt.month) ||
      !take_char(s, '-') || !take_number(s, 2, dt.day))
    return false;
  if (dt.month < 1 || dt.month > 12) return false;
  return dt.day >= 1 && dt.day <= days_in_month(dt.year, dt.month);
}

bool take_fraction(std::string_view& s, DateTime& dt) {
  // No point is valid and leaves nanosecond at 0.
  if (!take_char(s, '.')) return true;
  std::size_t n = 0;
  std::uint32_t nanos = 0;
  while (n < s.size() && is_digit(s[n])) {
    // Digits past the ninth are read but dropped, which truncates to nanoseconds.
    if (n < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s[n] - '0');
    ++n;
  }
  if (n == 0) return false;
  // Pads to nine digits: ".5" gives 5, then 500000000.
  for (std::size_t i = n; i < 9; ++i) nanos *= 10;
  dt.nanosecond = nanos;
  s.remove_prefix(n);
  return true;
}

bool take_time(std::string_view& s, DateTime& dt) {
  if (!take_number(s, 2, dt.hour) || !take_char(s, ':') || !take_number(s, 2, dt.minute) ||
      !take_char(s, ':') || !take_number(s, 2, dt.second))
    return false;
  // Second 60 is accepted, for a leap second.
  if (dt.hour > 23 || dt.minute > 59 || dt.second > 60) return false;
  return take_fraction(s, dt);
}

bool take_offset(std::string_view& s, DateTime& dt) {
  if (take_char(s, 'Z') || take_char(s, 'z')) {
    dt.zulu = true;
    return true;
  }
  if (s.empty() || (s[0] != '+' && s[0] != '-')) return false;
  int sign = s[0] == '-' ? -1 : 1;
  s.remove_prefix(1);
  int h = 0, m = 0;
  if (!take_number(s, 2, h) || !take_char(s, ':') || !take_number(s, 2, m)) return false;
  if (h > 23 || m > 59) return false;
  // "-05:30" gives -330. "Z" leaves the offset at 0 with zulu set.
  dt.offset_minutes = sign * (h * 60 + m);
  return true;
}

std::optional<DateTime> datetime_of(std::string_view s) {
  DateTime dt;
  // "HH:" at the start means a time with no date.
  if (s.size() >= 3 && s[2] == ':') {
    dt.kind = DateTime::Kind::LocalTime;
    if (!take_time(s, dt)) return std::nullopt;
    return s.empty() ? std::optional(dt) : std::nullopt;
  }
  if (!take_date(s, dt)) return std::nullopt;
  dt.kind = DateTime::Kind::LocalDate;
  if (s.empty()) return dt;
  // Date and time may be joined by 'T', 't' or a space. Any other byte after a full date is
  // refused.
  if (s[0] != 'T' && s[0] != 't' && s[0] != ' ') return std::nullopt;
  s.remove_prefix(1);
  if (!take_time(s, dt)) return std::nullopt;
  dt.kind = DateTime::Kind::LocalDateTime;
  if (s.empty()) return dt;
  if (!take_offset(s, dt) || !s.empty()) return std::nullopt;
  dt.kind = DateTime::Kind::OffsetDateTime;
  return dt;
}

bool looks_like_datetime(std::string_view s) {
  auto digits = [&](std::size_t n) {
    // Requiring size > n makes s[n] below a valid index.
    if (s.size() <= n) return false;
    for (std::size_t i = 0; i < n; ++i)
      if (!is_digit(s[i])) return false;
    return true;
  };
  // Matching only these shapes sends a token such as "1234-5" to the date-time parser, which
  // reports "invalid date-time".
  return (digits(4) && s[4] == '-') || (digits(2) && s[2] == ':');
}

}  // namespace

bool is_token_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
         c == '_' || c == '.' || c == ':';
}

bool is_full_date(std::string_view token) {
  DateTime dt;
  // `token` is a copy, so take_date consuming it leaves the caller's view unchanged.
  return token.size() == 10 && take_date(token, dt);
}

std::expected<std::int64_t, std::string> parse_integer(std::string_view token) {
  bool negative = false;
  std::string_view s = token;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = prefix_base(s);
  if (base != 0) {
    // A sign makes `s` shorter than `token`, so "-0x1" and "+0o7" are refused.
    if (s.size() != token.size()) return std::unexpected("invalid integer: sign before a prefix");
    s.remove_prefix(2);
  } else {
    base = 10;
    if (!valid_decimal_part(s)) return std::unexpected("invalid integer");
  }
  std::uint64_t magnitude = 0;
  switch (digit_run_value(s, base, magnitude)) {
    case Digits::Invalid:
      return std::unexpected("invalid integer");
    case Digits::Overflow:
      return std::unexpected("integer out of range");
    case Digits::Ok:
      break;
  }
  if (!negative) {
    if (magnitude > kMaxI64) return std::unexpected("integer out of range");
    return static_cast<std::int64_t>(magnitude);
  }
  // A negative value may be one larger in magnitude. 9223372036854775808 maps straight to the
  // minimum, because negating it as int64 would overflow.
  if (magnitude > kMaxI64 + 1) return std::unexpected("integer out of range");
  if (magnitude == kMaxI64 + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(magnitude);
}

std::expected<double, std::string> parse_float(std::string_view token) {
  std::string_view s = token;
  bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  // "inf" and "nan" may carry a sign; "-nan" keeps its sign bit.
  if (s == "inf") return negative ? -HUGE_VAL : HUGE_VAL;
  if (s == "nan") {
    double nan = std::numeric_limits<double>::quiet_NaN();
    return negative ? -nan : nan;
  }
  // split_float strips the sign itself, so it is given the whole token.
  auto parts = split_float(token);
  if (!parts) return std::unexpected("invalid float");
  // `clean` comes from the unsigned text, so from_chars sees no '+'. The sign is applied only at
  // the end.
  std::string clean = without_underscores(s);
  double value = 0;
  auto [end, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), value);
  if (ec == std::errc::result_out_of_range) {
    if (magnitude_above_one(*parts)) return std::unexpected("float out of range");
    // An underflow becomes zero, and the sign still applies: "-1e-400" gives -0.0.
    value = 0;
  } else if (ec != std::errc() || end != clean.data() + clean.size()) {
    return std::unexpected("invalid float");
  }
  return negative ? -value : value;
}

std::expected<DateTime, std::string> parse_datetime(std::string_view token) {
  auto dt = datetime_of(token);
  if (!dt) return std::unexpected("invalid date-time");
  return *dt;
}

std::expected<Scalar, std::string> parse_scalar(std::string_view token) {
  if (token == "true") return true;
  if (token == "false") return false;
  // The date check runs before sign stripping, because a date or time never begins with a sign.
  if (looks_like_datetime(token)) return parse_datetime(token);
  std::string_view unsigned_part = token;
  if (!unsigned_part.empty() && (unsigned_part[0] == '+' || unsigned_part[0] == '-'))
    unsigned_part.remove_prefix(1);
  bool prefixed = prefix_base(unsigned_part) != 0;
  // Prefixed integers are excluded here because hex digits include e and E, so "0xbeef" stays an
  // integer.
  bool floating = unsigned_part == "inf" || unsigned_part == "nan" ||
                  (!prefixed && unsigned_part.find_first_of(".eE") != std::string_view::npos);
  if (floating) return parse_float(token);
  // After the sign the token must start with a digit. "abc" and a lone "+" (placeholder 'x') give
  // "invalid value".
  if (token.empty() || !(is_digit(unsigned_part.empty() ? 'x' : unsigned_part[0])))
    return std::unexpected("invalid value");
  return parse_integer(token);
}

}  // namespace vesk::toml::literal
