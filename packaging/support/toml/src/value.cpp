/*
 * Turns a parsed DateTime back into TOML literal text, finds table entries through a
 * key-to-position index over entries kept in insertion order, and names a value's kind for
 * messages. DateTime::text joins date, time and offset pieces according to the kind. Table::insert
 * appends the entry and records its position, and both find overloads resolve a key through that
 * record to the stored entry.
 */
#include "support/toml/value.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace vesk::toml {
namespace {

std::string date_text(const DateTime& dt) {
  return fmt::format("{:04}-{:02}-{:02}", dt.year, dt.month, dt.day);
}

std::string time_text(const DateTime& dt) {
  std::string out = fmt::format("{:02}:{:02}:{:02}", dt.hour, dt.minute, dt.second);
  // A zero fraction is left out entirely, so 07:32:00 prints with no dot.
  if (dt.nanosecond != 0) {
    std::string fraction = fmt::format("{:09}", dt.nanosecond);
    // Pads to nine digits and then drops trailing zeros: 500000000 becomes "500000000" and then
    // "5", printed as ".5"; 1500 becomes "000001500" and then "0000015".
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += "." + fraction;
  }
  return out;
}

std::string offset_text(const DateTime& dt) {
  if (dt.zulu) return "Z";
  // The sign is taken from the original value and the magnitude from abs, so -330 prints as
  // "-05:30" and 90 as "+01:30".
  int minutes = std::abs(dt.offset_minutes);
  return fmt::format("{}{:02}:{:02}", dt.offset_minutes < 0 ? '-' : '+', minutes / 60,
                     minutes % 60);
}

}  // namespace

std::string DateTime::text() const {
  switch (kind) {
    case Kind::LocalDate:
      return date_text(*this);
    case Kind::LocalTime:
      return time_text(*this);
    case Kind::LocalDateTime:
      return date_text(*this) + "T" + time_text(*this);
    case Kind::OffsetDateTime:
      return date_text(*this) + "T" + time_text(*this) + offset_text(*this);
  }
  return {};
}

const Entry* Table::find(std::string_view key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &entries_[it->second];
}

Entry* Table::find(std::string_view key) {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &entries_[it->second];
}

Entry& Table::insert(Entry entry) {
  // The position is recorded before push_back, so it equals the new entry's index in entries_.
  index_.emplace(entry.key, entries_.size());
  entries_.push_back(std::move(entry));
  return entries_.back();
}

std::string_view kind_name(const Value& value) {
  switch (value.kind()) {
    case Kind::String:
      return "string";
    case Kind::Integer:
      return "integer";
    case Kind::Float:
      return "float";
    case Kind::Boolean:
      return "boolean";
    case Kind::DateTime:
      return "datetime";
    case Kind::Array:
      // Arrays and tables are told apart by how they were made, giving the names used in messages
      // such as "extend non-table type (inline table)".
      return value.as_array()->of_tables ? "array of tables" : "array";
    case Kind::Table:
      return value.as_table()->origin == TableOrigin::Inline ? "inline table" : "table";
  }
  return "value";
}

}  // namespace vesk::toml
