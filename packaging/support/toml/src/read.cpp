/*
 * Turns parsed `Value` nodes into typed results or `TomlError`s for a reader layer. The typed
 * reads cover strings, paths, booleans, integers, string lists and spellings written either as a
 * string or as a one-key table. Error builders describe the offending value and place it by its
 * span, and the `passed_on` functions add the key and a fallback span as an error travels out
 * through entries and arrays. Errors made here carry no source text, and `placed` keeps the first
 * span set, so the innermost location wins. `float_text` writes doubles for messages from their
 * shortest round-trip digits.
 */
#include "support/toml/read.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "support/core/quote.hpp"

namespace vesk::toml {
namespace {

// Converts an optional span into the pair form that `TomlError` stores.
std::optional<std::pair<std::size_t, std::size_t>> pair_of(std::optional<Span> span) {
  if (!span) return std::nullopt;
  return std::pair{span->start, span->end};
}

// Sets the span only when the error has none yet, so an outer location never replaces an inner
// one.
TomlError placed(TomlError error, std::optional<Span> span) {
  if (!error.span) error.span = pair_of(span);
  return error;
}

// The digits of the shortest text that reads back as `value`, and the power of ten of
// its first digit.
struct Shortest {
  std::string digits;
  int exponent = 0;
};

Shortest shortest_digits(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, ec == std::errc() ? static_cast<std::size_t>(end - buf) : 0);
  Shortest out;
  auto e = text.find('e');
  for (char c : text.substr(0, e))
    if (c >= '0' && c <= '9') out.digits.push_back(c);
  if (e != std::string_view::npos) {
    auto exp = text.substr(e + 1);
    if (!exp.empty() && exp[0] == '+') exp.remove_prefix(1);
    std::from_chars(exp.data(), exp.data() + exp.size(), out.exponent);
  }
  return out;
}

// Callers must make sure the table is not empty; `read_spelling` first checks that it has exactly
// one entry.
const Entry* only_entry(const Table& table) {
  return &table.entries().front();
}

}  // namespace

// Worked cases: 1234.5 gives whole = 4 and "1234.5"; 100.0 gives digits "1" and exponent 2, padded
// to "100.0"; 0.00125 gives exponent -3, so "0." then two zeros then "125". Negative zero keeps
// its sign and gives "-0.0".
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out = std::signbit(value) ? "-" : "";
  auto [digits, exponent] = shortest_digits(std::fabs(value));
  if (exponent < 0) {
    out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    return out;
  }
  auto whole = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= whole) {
    out += digits + std::string(whole - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, whole) + "." + digits.substr(whole);
  }
  return out;
}

// Strings are quoted by `quote_text` and numbers and booleans are shown in backticks. Arrays are
// called "sequence", and both tables and date-times are called "map".
std::string describe(const Value& value) {
  switch (value.kind()) {
    case Kind::String:
      return "string " + quote_text(*value.as_string());
    case Kind::Integer:
      return fmt::format("integer `{}`", *value.as_integer());
    case Kind::Float:
      return fmt::format("floating point `{}`", float_text(*value.as_float()));
    case Kind::Boolean:
      return fmt::format("boolean `{}`", *value.as_boolean());
    case Kind::Array:
      return "sequence";
    case Kind::DateTime:
    case Kind::Table:
      return "map";
  }
  return "value";
}

// The error is placed at the value's span and carries no source text.
TomlError error_at(const Value& value, std::string message) {
  return TomlError{std::move(message), std::nullopt, {}, pair_of(value.span)};
}

// Has no span; `placed` or `passed_on` add one later.
TomlError unplaced(std::string message) {
  return TomlError{std::move(message), {}, {}, {}};
}

TomlError invalid_type(const Value& value, std::string_view expected) {
  return error_at(value, fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

TomlError invalid_value(const Value& value, std::string_view expected) {
  return error_at(value, fmt::format("invalid value: {}, expected {}", describe(value), expected));
}

// Keys are inserted at the front, so once an error has passed out through all its entries they
// read from the outermost key inward. The value span is used, or the key span when the value has
// none.
TomlError passed_on(TomlError error, const Entry& entry) {
  error.keys.insert(error.keys.begin(), entry.key);
  return placed(std::move(error), entry.value.span ? entry.value.span : entry.key_span);
}

// An array adds no key, only its span if the error has none.
TomlError passed_on(TomlError error, const Value& array) {
  return placed(std::move(error), array.span);
}

ReadResult<std::string> read_string(const Value& value) {
  if (auto s = value.as_string()) return *s;
  return std::unexpected(invalid_type(value, "a string"));
}

ReadResult<std::string> read_path(const Value& value) {
  if (auto s = value.as_string()) return *s;
  return std::unexpected(invalid_type(value, "path string"));
}

ReadResult<bool> read_bool(const Value& value) {
  if (auto b = value.as_boolean()) return *b;
  return std::unexpected(invalid_type(value, "a boolean"));
}

ReadResult<std::int64_t> read_i64(const Value& value) {
  if (auto i = value.as_integer()) return *i;
  return std::unexpected(invalid_type(value, "i64"));
}

// A non-integer is a type error, while an integer outside 0 to 4294967295 is a value error, for
// example "invalid value: integer `-1`, expected u32".
ReadResult<std::uint32_t> read_u32(const Value& value) {
  auto i = value.as_integer();
  if (!i) return std::unexpected(invalid_type(value, "u32"));
  if (*i < 0 || *i > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(invalid_value(value, "u32"));
  return static_cast<std::uint32_t>(*i);
}

// Only negative values are rejected; every non-negative `int64_t` fits in `uint64_t`.
ReadResult<std::uint64_t> read_u64(const Value& value) {
  auto i = value.as_integer();
  if (!i) return std::unexpected(invalid_type(value, "u64"));
  if (*i < 0) return std::unexpected(invalid_value(value, "u64"));
  return static_cast<std::uint64_t>(*i);
}

ReadResult<std::vector<std::string>> read_string_list(const Value& value) {
  return read_list(value, read_string);
}

// One spelling gives `a`, two give `a` or `b`, and three or more give "one of `a`, `b`, `c`"; an
// empty list gives just "one of ".
std::string expected_list(std::span<const std::string_view> spellings) {
  auto ticked = [](std::string_view s) { return fmt::format("`{}`", s); };
  if (spellings.size() == 1) return ticked(spellings[0]);
  if (spellings.size() == 2) return ticked(spellings[0]) + " or " + ticked(spellings[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < spellings.size(); ++i) {
    if (i > 0) out += ", ";
    out += ticked(spellings[i]);
  }
  return out;
}

namespace {

// Returns the index of the first exact match, so a repeated spelling always resolves to its
// earliest position.
ReadResult<std::size_t> match_spelling(std::string_view text, std::optional<Span> span,
                                       std::span<const std::string_view> spellings) {
  for (std::size_t i = 0; i < spellings.size(); ++i)
    if (spellings[i] == text) return i;
  return std::unexpected(TomlError{
      fmt::format("unknown variant `{}`, expected {}", shown_value(text), expected_list(spellings)),
      std::nullopt,
      {},
      pair_of(span)});
}

// The value under a one-key enumeration table must be empty.
std::optional<TomlError> non_empty_unit(const Entry& entry) {
  // Accepts only an empty table or an empty array; any other kind is reported by its kind name.
  // The span falls back to the key span when the value has none.
  const Value& v = entry.value;
  auto at = [&](std::string message) {
    return placed(unplaced(std::move(message)), v.span ? v.span : entry.key_span);
  };
  if (auto t = v.as_table())
    return t->empty() ? std::nullopt : std::optional(at("expected empty table"));
  if (auto a = v.as_array())
    return a->items.empty() ? std::nullopt : std::optional(at("expected empty array"));
  return at(fmt::format("expected table, found {}", kind_name(v)));
}

}  // namespace

// Accepts a string such as "fast" or a one-entry table such as `{ fast = {} }`, and both give the
// index of "fast". The key is matched before its value is checked, so an unknown key is reported
// ahead of a non-empty value.
ReadResult<std::size_t> read_spelling(const Value& value,
                                      std::span<const std::string_view> spellings) {
  if (auto s = value.as_string()) return match_spelling(*s, value.span, spellings);
  const Table* table = value.as_table();
  if (!table) return std::unexpected(error_at(value, "wanted string or table"));
  if (table->empty())
    return std::unexpected(error_at(value, "wanted exactly 1 element, found 0 elements"));
  if (table->size() > 1)
    return std::unexpected(error_at(value, "wanted exactly 1 element, more than 1 element"));
  const Entry* entry = only_entry(*table);
  auto index = match_spelling(entry->key, entry->key_span, spellings);
  if (!index) return index;
  if (auto error = non_empty_unit(*entry)) return std::unexpected(std::move(*error));
  return index;
}

}  // namespace vesk::toml
