#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace vesk::toml {

// Why a tree could not be written as TOML.
struct WriteError {
  std::string message;

  // The single-line diagnostic form: WriteError { message: "..." }
  std::string debug() const;

  friend bool operator==(const WriteError&, const WriteError&) = default;
};

struct WriteEntry;

// A table of a tree to write; its entries are written in the order they were added.
class WriteTable {
 public:
  WriteTable& add_string(std::string key, std::string value);
  WriteTable& add_integer(std::string key, std::int64_t value);
  WriteTable& add_strings(std::string key, std::vector<std::string> values);
  WriteTable& add_table(std::string key, WriteTable table);
  WriteTable& add_tables(std::string key, std::vector<WriteTable> tables);

  const std::vector<WriteEntry>& entries() const { return entries_; }

 private:
  std::vector<WriteEntry> entries_;
};

// One value of a tree to write: a string, an integer, an array of strings, a table
// or an array of tables.
struct WriteValue {
  enum class Kind { String, Integer, StringArray, Table, TableArray };
  Kind kind = Kind::String;
  std::string string;
  std::int64_t integer = 0;
  std::vector<std::string> strings;
  std::vector<WriteTable> tables;  // Table: exactly one; TableArray: the elements
};

struct WriteEntry {
  std::string key;
  WriteValue value;
};

// The document text of a tree. Within each table, its strings, integers, string arrays
// and empty table arrays come first as "key = value" lines, in order; then its tables
// and table arrays as sections of their own ("[a.b]", "[[a.c]]"), in order, each after
// a blank line. A table holding only sections gets no header of its own. Strings are
// basic strings with escapes, so any UTF-8 text reads back unchanged; keys that are not
// bare keys are quoted the same way. Text that is not UTF-8 cannot be written.
std::expected<std::string, WriteError> write_document(const WriteTable& root);

// The TOML form of a string, and of a key (bare when it may be).
std::string quote_string(std::string_view text);
std::string format_key(std::string_view key);

}  // namespace vesk::toml
