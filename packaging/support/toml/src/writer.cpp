/*
 * Serialises a WriteTable tree, built with the chained add_* methods, into TOML text. Writer walks
 * each table and writes its plain key = value lines first, then recurses into sub-tables and
 * arrays of tables under dotted headers built from the quoted keys. The output and the first
 * failure live in the Writer for a single run. Any key or string that is not valid UTF-8 makes the
 * result an error instead of text. quote_string and format_key are also exposed on their own.
 */
#include "support/toml/writer.hpp"

#include <fmt/format.h>

#include <optional>

#include "support/core/quote.hpp"
#include "support/core/short_escape.hpp"
#include "support/core/utf8.hpp"

namespace vesk::toml {
namespace {

// These are the characters allowed in a TOML bare key. Any other character forces quoting.
bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// A table, or an array of tables with at least one element, gets its own header. An empty table
// array has no elements to head, so it is written plainly as `key = []`.
bool is_section(const WriteValue& value) {
  return value.kind == WriteValue::Kind::Table ||
         (value.kind == WriteValue::Kind::TableArray && !value.tables.empty());
}

class Writer {
 public:
  std::expected<std::string, WriteError> run(const WriteTable& root) {
    write_table(root, "", false);
    // The text produced so far is discarded whenever any fail() call was made during the walk.
    if (error_) return std::unexpected(*error_);
    return std::move(out_);
  }

 private:
  // Plain entries must come before any child header, because a key = value line after a header
  // would belong to that header's table instead of this one.
  void write_table(const WriteTable& table, const std::string& path, bool array_element) {
    bool has_plain = false;
    bool has_section = false;
    for (const auto& entry : table.entries()) {
      (is_section(entry.value) ? has_section : has_plain) = true;
    }
    if (array_element) {
      header("[[" + path + "]]");
    } else if (!path.empty() && (has_plain || !has_section)) {
      header("[" + path + "]");
    }
    for (const auto& entry : table.entries()) {
      if (!is_section(entry.value)) write_plain(entry.key, entry.value);
    }
    for (const auto& entry : table.entries()) {
      if (!is_section(entry.value)) continue;
      auto key = key_text(entry.key);
      // Keys are quoted before they are joined, so key "a b" under path "x" gives the path x."a
      // b". The dots that separate segments therefore never get mixed up with dots inside a key.
      auto sub = path.empty() ? key : path + "." + key;
      // For a Table value, tables holds exactly the one element that add_table pushed. For a
      // TableArray, each element gets its own [[...]] header with the same path.
      for (const auto& element : entry.value.tables) {
        write_table(element, sub, entry.value.kind == WriteValue::Kind::TableArray);
      }
    }
  }

  void header(const std::string& text) {
    // Every header except one at the very start of the output gets a blank line before it.
    if (!out_.empty()) out_ += '\n';
    out_ += text;
    out_ += '\n';
  }

  void write_plain(const std::string& key, const WriteValue& value) {
    out_ += key_text(key);
    out_ += " = ";
    switch (value.kind) {
      case WriteValue::Kind::String:
        out_ += string_text(value.string);
        break;
      case WriteValue::Kind::Integer:
        out_ += std::to_string(value.integer);
        break;
      case WriteValue::Kind::StringArray:
        out_ += array_text(value.strings);
        break;
      case WriteValue::Kind::TableArray:
        out_ += "[]";
        break;  // only an empty one is plain
      case WriteValue::Kind::Table:
        // This case is never reached with content, because is_section sends every Table value to
        // write_table.
        break;
    }
    out_ += '\n';
  }

  std::string array_text(const std::vector<std::string>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) text += ", ";
      text += string_text(values[i]);
    }
    return text + "]";
  }

  std::string string_text(std::string_view text) {
    // Recording the failure still lets quoting go ahead, so the walk stays simple and run() throws
    // the text away at the end.
    if (!is_valid_utf8(text)) fail("string is not valid UTF-8");
    return quote_string(text);
  }

  std::string key_text(std::string_view key) {
    if (!is_valid_utf8(key)) fail("key is not valid UTF-8");
    return format_key(key);
  }

  // The first failure is the one reported; writing goes on harmlessly until the end.
  void fail(std::string message) {
    if (!error_) error_ = WriteError{std::move(message)};
  }

  std::string out_;
  std::optional<WriteError> error_;
};

}  // namespace

std::string WriteError::debug() const {
  return fmt::format("WriteError {{ message: {} }}", quote_text(message, kWholeText));
}

WriteTable& WriteTable::add_string(std::string key, std::string value) {
  WriteValue v;
  v.kind = WriteValue::Kind::String;
  v.string = std::move(value);
  entries_.push_back(WriteEntry{std::move(key), std::move(v)});
  return *this;
}

WriteTable& WriteTable::add_integer(std::string key, std::int64_t value) {
  WriteValue v;
  v.kind = WriteValue::Kind::Integer;
  v.integer = value;
  entries_.push_back(WriteEntry{std::move(key), std::move(v)});
  return *this;
}

WriteTable& WriteTable::add_strings(std::string key, std::vector<std::string> values) {
  WriteValue v;
  v.kind = WriteValue::Kind::StringArray;
  v.strings = std::move(values);
  entries_.push_back(WriteEntry{std::move(key), std::move(v)});
  return *this;
}

WriteTable& WriteTable::add_table(std::string key, WriteTable table) {
  WriteValue v;
  v.kind = WriteValue::Kind::Table;
  v.tables.push_back(std::move(table));
  entries_.push_back(WriteEntry{std::move(key), std::move(v)});
  return *this;
}

WriteTable& WriteTable::add_tables(std::string key, std::vector<WriteTable> tables) {
  WriteValue v;
  v.kind = WriteValue::Kind::TableArray;
  v.tables = std::move(tables);
  entries_.push_back(WriteEntry{std::move(key), std::move(v)});
  return *this;
}

std::expected<std::string, WriteError> write_document(const WriteTable& root) {
  return Writer().run(root);
}

std::string quote_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // Characters that have a short escape letter are written as a backslash and that letter. This
    // takes precedence over the numeric form below.
    if (auto letter = short_escape_letter(c)) {
      out.push_back('\\');
      out.push_back(*letter);
      continue;
    }
    if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\u{:04X}", byte);
    } else {
      out += c;  // printable ASCII, and the bytes of non-ASCII characters as they are
    }
  }
  return out + "\"";
}

std::string format_key(std::string_view key) {
  // An empty key cannot be bare, so it is quoted and written as "".
  bool bare = !key.empty();
  // A single byte outside the bare set quotes the whole key, so "a.b" is written as "a.b" in
  // quotes instead of as a dotted path.
  for (char c : key) bare = bare && is_bare_key_char(c);
  return bare ? std::string(key) : quote_string(key);
}

}  // namespace vesk::toml
