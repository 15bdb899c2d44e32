#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::json {

// A reading failure with the place where reading stopped.
struct JsonError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;
  bool has_position = true;

  // "{message} at line {line} column {column}", or the message alone without a place.
  std::string text() const;

  friend bool operator==(const JsonError&, const JsonError&) = default;
};

template <class T>
using JsonResult = std::expected<T, JsonError>;

enum class Kind { Null, Bool, Number, String, Array, Object };

struct Number {
  enum class Type { Unsigned, Negative, Float };
  Type type = Type::Unsigned;
  std::uint64_t unsigned_value = 0;  // Unsigned
  std::int64_t negative_value = 0;   // Negative (fits in 64 bits)
  double float_value = 0;            // Float, or an integer out of 64-bit range
  std::string text;                  // as written
};

// A pull reader over one JSON text. Callers walk the document in order; each
// error carries the place where reading stopped, so errors of the caller's record
// mapping (missing field, invalid type, ...) can be placed as well.
class Reader {
 public:
  static constexpr int kMaxDepth = 128;

  explicit Reader(std::string_view text) : text_(text) {}

  // Kind of the next value (white space skipped); nothing consumed.
  JsonResult<Kind> peek();

  JsonResult<void> begin_object();
  // The next member's key (the ':' after it consumed), or none at the closing brace.
  JsonResult<std::optional<std::string>> next_key();

  JsonResult<void> begin_array();
  // Whether another element follows; consumes the closing bracket when not.
  JsonResult<bool> next_element();

  JsonResult<std::string> read_string();
  JsonResult<Number> read_number();
  JsonResult<bool> read_bool();
  JsonResult<void> read_null();
  JsonResult<void> skip_value();

  // Consumes the next value and describes it the way type errors name what was
  // found: string "x", integer `5`, floating point `1.5`, boolean `true`, null,
  // map, sequence. With `reveal` false, strings and numbers are named by kind only.
  JsonResult<std::string> describe_value(bool reveal = true);

  // Only white space may follow the top-level value.
  JsonResult<void> finish();

  // An error placed at the current read position.
  JsonError error(std::string message) const;

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char current() const { return text_[pos_]; }
  void skip_whitespace();
  JsonError error_at(std::string message, std::size_t index) const;
  JsonError peek_error(std::string message) const;
  JsonResult<void> enter();
  JsonResult<bool> next_member(char close, std::string_view eof, std::string_view separator);
  JsonResult<void> parse_string_into(std::string& out);
  JsonResult<char32_t> parse_hex4();
  JsonResult<void> expect_literal(std::string_view word);

  std::string_view text_;
  std::size_t pos_ = 0;
  // One flag per open container: whether its first element is still to come.
  std::vector<bool> first_;
};

}  // namespace vesk::json
