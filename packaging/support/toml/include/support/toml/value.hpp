#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk::toml {

// Byte offsets [start, end) into the whole document text, byte-order mark included.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

// A TOML date, time or date-time. Fractions beyond nanoseconds are truncated.
struct DateTime {
  enum class Kind { OffsetDateTime, LocalDateTime, LocalDate, LocalTime };
  Kind kind = Kind::LocalDate;
  int year = 0, month = 0, day = 0;      // unused for LocalTime
  int hour = 0, minute = 0, second = 0;  // unused for LocalDate
  std::uint32_t nanosecond = 0;
  int offset_minutes = 0;  // OffsetDateTime only
  bool zulu = false;       // OffsetDateTime written with "Z"

  // RFC 3339 form: "T" between date and time, "Z" or "+hh:mm", the fraction without
  // trailing zeros.
  std::string text() const;

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// How a table came to be in the document.
enum class TableOrigin {
  Root,          // the document itself
  Header,        // a [a.b] header
  Dotted,        // the parent part of a dotted key (a.b = 1 makes a)
  Inline,        // { ... }
  Implicit,      // a parent named by a header but never given one of its own
  ArrayElement,  // one [[a.b]] element
};

struct Value;
struct Entry;

struct Array {
  std::vector<Value> items;
  bool of_tables = false;  // made by [[...]] headers rather than written inline
};

// A table keeps its entries in the order their keys first appear in the document.
class Table {
 public:
  TableOrigin origin = TableOrigin::Root;

  const std::vector<Entry>& entries() const { return entries_; }
  const Entry* find(std::string_view key) const;
  Entry* find(std::string_view key);
  bool empty() const;
  std::size_t size() const;

  // Appends an entry; the key must not be present yet.
  Entry& insert(Entry entry);

 private:
  std::vector<Entry> entries_;
  std::map<std::string, std::size_t, std::less<>> index_;
};

enum class Kind { String, Integer, Float, Boolean, DateTime, Array, Table };

struct Value {
  std::variant<std::string, std::int64_t, double, bool, DateTime, Array, Table> data;
  // The value's own text: a scalar's literal, an inline array's or inline table's brackets,
  // a header table's header. None for tables made by dotted keys or implied by a header,
  // and for arrays of tables.
  std::optional<Span> span;

  Kind kind() const { return static_cast<Kind>(data.index()); }
  bool is(Kind k) const { return kind() == k; }

  const std::string* as_string() const { return std::get_if<std::string>(&data); }
  const std::int64_t* as_integer() const { return std::get_if<std::int64_t>(&data); }
  const double* as_float() const { return std::get_if<double>(&data); }
  const bool* as_boolean() const { return std::get_if<bool>(&data); }
  const DateTime* as_datetime() const { return std::get_if<DateTime>(&data); }
  const Array* as_array() const { return std::get_if<Array>(&data); }
  const Table* as_table() const { return std::get_if<Table>(&data); }
  Array* as_array() { return std::get_if<Array>(&data); }
  Table* as_table() { return std::get_if<Table>(&data); }
};

struct Entry {
  std::string key;  // the key's text, quotes removed
  Span key_span;    // where this key was first written
  Value value;
};

inline bool Table::empty() const {
  return entries_.empty();
}
inline std::size_t Table::size() const {
  return entries_.size();
}

// "string", "integer", "float", "boolean", "datetime", "array", "table"; an inline table is
// "inline table" and an array of tables "array of tables".
std::string_view kind_name(const Value& value);

}  // namespace vesk::toml
