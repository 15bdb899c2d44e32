#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vesk::json {

// A JSON value built in order: arrays keep their elements and objects their members in
// the order they were added, which is the order they are written in.
class Value {
 public:
  using Array = std::vector<Value>;
  using Member = std::pair<std::string, Value>;
  using Object = std::vector<Member>;

  Value() = default;  // null

  static Value null() { return Value(); }
  static Value boolean(bool b) { return Value(Data(b)); }
  static Value unsigned_integer(std::uint64_t n) { return Value(Data(n)); }
  static Value signed_integer(std::int64_t n) { return Value(Data(n)); }
  static Value string(std::string text) { return Value(Data(std::move(text))); }
  static Value array() { return Value(Data(Array{})); }
  static Value object() { return Value(Data(Object{})); }

  // Appends an element; the value must be an array.
  Value& push(Value element);
  // Appends a member; the value must be an object. Keys are not checked for repeats:
  // callers name each member once.
  Value& add(std::string key, Value value);

  using Data =
      std::variant<std::monostate, bool, std::uint64_t, std::int64_t, std::string, Array, Object>;
  const Data& data() const { return data_; }

 private:
  explicit Value(Data data) : data_(std::move(data)) {}

  Data data_;
};

// One line, no spaces: {"a":1,"b":[true,null]}
std::string to_compact(const Value& value);

// Every member and element on a line of its own, indented by two spaces per level,
// ": " after each key; an empty object or array stays "{}" or "[]". No final newline.
std::string to_pretty(const Value& value);

// Appends the JSON string literal of `text`: quotes and backslashes escaped, and every
// terminal control (is_terminal_control: the C0 and C1 controls, DEL, the bidirectional
// controls) too, as \b \f \n \r \t or else \u and four lower-case hex digits, so that
// printed JSON never drives the terminal it is read on; the escaped text is the same JSON
// value. Bytes that are not UTF-8 become U+FFFD so the output is always valid JSON.
void append_string_literal(std::string& out, std::string_view text);

}  // namespace vesk::json
