#pragma once

// Readers that turn one value of a parsed TOML document into a typed value, with the
// messages a failure gives. Every reader takes the value (with its place in the document)
// and returns the typed value or a TomlError; see record.hpp for records.
//
// Who places an error: the innermost step that sees the failure and can place it sets the
// span, and nobody changes it afterwards. A wrong kind, an unknown spelling or a number out
// of range points at the value itself. A reader's own check that fails after it has read a
// value (say, a malformed text) may return `unplaced(...)`; the enclosing table then points
// at that key's value (or at the key, when the value has no text of its own), the
// enclosing array at the whole array. Tables put the key of the failing value in front of
// `keys`; array positions are not recorded.

#include <cstdint>
#include <expected>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "support/toml/error.hpp"
#include "support/toml/value.hpp"

namespace vesk::toml {

template <class T>
using ReadResult = std::expected<T, TomlError>;

// ---- messages

// How wrong-kind messages name a value: string "text", integer `5`, floating point `1.0`,
// boolean `true`, sequence (arrays), map (tables and date-times).
std::string describe(const Value& value);

// A float in the decimal form of `describe`: no exponent, ".0" when no point would show.
std::string float_text(double value);

// An error pointing at `value` (none when the value has no text of its own).
TomlError error_at(const Value& value, std::string message);

// An error without a place, for a reader's own checks; the enclosing table or array
// places it.
TomlError unplaced(std::string message);

// "invalid type: {describe}, expected {expected}" at the value.
TomlError invalid_type(const Value& value, std::string_view expected);

// "invalid value: {describe}, expected {expected}" at the value.
TomlError invalid_value(const Value& value, std::string_view expected);

// The failure of the value under `entry`, passed on by its table: the key goes in front
// of the key path, and an unplaced error points at the value (or the key).
TomlError passed_on(TomlError error, const Entry& entry);

// The failure of an element, passed on by its array: an unplaced error points at the array.
TomlError passed_on(TomlError error, const Value& array);

// ---- plain values

ReadResult<std::string> read_string(const Value& value);  // expected "a string"
ReadResult<std::string> read_path(const Value& value);    // expected "path string"
ReadResult<bool> read_bool(const Value& value);           // expected "a boolean"
ReadResult<std::int64_t> read_i64(const Value& value);    // expected "i64"
ReadResult<std::uint32_t> read_u32(const Value& value);   // "invalid value" outside 0..2^32-1
ReadResult<std::uint64_t> read_u64(const Value& value);   // "invalid value" below 0

// An array (or array of tables) read element by element; anything else fails with the
// expected text "a sequence".
template <class F>
auto read_list(const Value& value, F&& read_element)
    -> ReadResult<std::vector<typename std::invoke_result_t<F, const Value&>::value_type>> {
  using Element = typename std::invoke_result_t<F, const Value&>::value_type;
  const Array* array = value.as_array();
  if (!array) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<Element> out;
  for (const Value& item : array->items) {
    auto element = read_element(item);
    if (!element) return std::unexpected(passed_on(std::move(element.error()), value));
    out.push_back(std::move(*element));
  }
  return out;
}

ReadResult<std::vector<std::string>> read_string_list(const Value& value);

// A table read as a map from key text to value, ordered byte-wise by key; anything else
// fails with the expected text "a map" (a date-time holds no entries).
template <class F>
auto read_map(const Value& value, F&& read_value) -> ReadResult<
    std::map<std::string, typename std::invoke_result_t<F, const Value&>::value_type>> {
  using Mapped = typename std::invoke_result_t<F, const Value&>::value_type;
  std::map<std::string, Mapped> out;
  if (value.is(Kind::DateTime)) return out;
  const Table* table = value.as_table();
  if (!table) return std::unexpected(invalid_type(value, "a map"));
  for (const Entry& entry : table->entries()) {
    auto mapped = read_value(entry.value);
    if (!mapped) return std::unexpected(passed_on(std::move(mapped.error()), entry));
    out.emplace(entry.key, std::move(*mapped));
  }
  return out;
}

// ---- enumerations

// One accepted spelling of an enumeration and the variant it gives. A variant may have
// several spellings; list them in the order the expected-list message shows them. Any
// array of structs with the members `text` and `value` serves as well.
template <class E>
struct Spelling {
  std::string_view text;
  E value;
};

// The expected-list form: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_list(std::span<const std::string_view> spellings);

// The position of the matching spelling. Accepted: a string holding a spelling, or a table
// with one key that is a spelling and whose value is an empty table or array. Messages:
// "unknown variant `{}`, expected {}", "wanted exactly 1 element, found 0 elements",
// "wanted exactly 1 element, more than 1 element", "expected empty table",
// "expected empty array", "expected table, found {}", "wanted string or table".
ReadResult<std::size_t> read_spelling(const Value& value,
                                      std::span<const std::string_view> spellings);

// The variant of the matching spelling; `spellings` is an array of {text, value}.
template <class Spellings>
auto read_enum(const Value& value, const Spellings& spellings)
    -> ReadResult<std::remove_cvref_t<decltype(std::begin(spellings)->value)>> {
  std::vector<std::string_view> texts;
  for (const auto& s : spellings) texts.push_back(s.text);
  auto index = read_spelling(value, texts);
  if (!index) return std::unexpected(std::move(index.error()));
  return std::begin(spellings)[*index].value;
}

// ---- readers as field readers

// A reader of lists whose elements `read_element` reads.
template <class F>
auto list_of(F read_element) {
  return [read_element](const Value& value) { return read_list(value, read_element); };
}

// A reader of maps whose values `read_value` reads.
template <class F>
auto map_of(F read_value) {
  return [read_value](const Value& value) { return read_map(value, read_value); };
}

// A reader of an enumeration. The spellings are referred to, not copied: pass a table that
// lives as long as the reader, such as a constexpr array at namespace scope or a static
// member.
template <class Spellings>
auto enum_of(const Spellings& spellings) {
  return [&spellings](const Value& value) { return read_enum(value, spellings); };
}

}  // namespace vesk::toml
