#include "support/json/writer.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "support/core/short_escape.hpp"
#include "support/core/terminal_control.hpp"
#include "support/core/utf8.hpp"

namespace vesk::json {
namespace {

class Printer {
 public:
  explicit Printer(bool pretty) : pretty_(pretty) {}

  // Each variant alternative goes to its own `write` overload; containers recurse back through
  // `value`.
  void value(const Value& v) {
    std::visit([this](const auto& data) { write(data); }, v.data());
  }

  // Rvalue-qualified so the text is moved out, leaving the Printer spent.
  std::string take() && { return std::move(out_); }

 private:
  void write(std::monostate) { out_ += "null"; }
  void write(bool b) { out_ += b ? "true" : "false"; }
  void write(std::uint64_t n) { fmt::format_to(std::back_inserter(out_), "{}", n); }
  void write(std::int64_t n) { fmt::format_to(std::back_inserter(out_), "{}", n); }
  void write(const std::string& s) { append_string_literal(out_, s); }

  void write(const Value::Array& items) {
    out_ += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      separate(i);
      value(items[i]);
    }
    close(items.empty(), ']');
  }

  void write(const Value::Object& members) {
    out_ += '{';
    for (std::size_t i = 0; i < members.size(); ++i) {
      separate(i);
      append_string_literal(out_, members[i].first);
      // The pretty form puts a space after the colon.
      out_ += pretty_ ? ": " : ":";
      value(members[i].second);
    }
    close(members.empty(), '}');
  }

  // Before the element at `index` of the container being written.
  void separate(std::size_t index) {
    // Depth rises on the first element only, so an empty container gets no newline and prints as
    // [] or {}. `close` lowers it only when non-empty, which keeps the two balanced.
    if (index == 0) ++depth_;
    if (index > 0) out_ += ',';
    if (pretty_) new_line();
  }

  // The closing bracket goes on its own line, indented at the enclosing depth.
  void close(bool empty, char bracket) {
    if (!empty) {
      --depth_;
      if (pretty_) new_line();
    }
    out_ += bracket;
  }

  void new_line() {
    out_ += '\n';
    // At depth 2, e.g. an item inside "list" inside the root, the indent is four spaces.
    out_.append(depth_ * 2, ' ');
  }

  bool pretty_;
  std::size_t depth_ = 0;
  std::string out_;
};

std::string print(const Value& value, bool pretty) {
  Printer printer(pretty);
  printer.value(value);
  return std::move(printer).take();
}

// \u and four hex digits: every terminal control is in the Basic Multilingual Plane.
void append_unicode_escape(std::string& out, char32_t c) {
  fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<std::uint32_t>(c));
}

void append_escaped_byte(std::string& out, unsigned char c) {
  if (auto letter = short_escape_letter(static_cast<char>(c))) {
    out.push_back('\\');
    out.push_back(*letter);
    return;
  }
  if (is_terminal_control(c)) {
    append_unicode_escape(out, c);
    return;
  }
  out.push_back(static_cast<char>(c));
}

}  // namespace

// Appends to the Array alternative and returns `*this`, so calls chain.
Value& Value::push(Value element) {
  auto* items = std::get_if<Array>(&data_);
  if (items == nullptr) std::abort();  // a caller's mistake: only arrays take elements
  items->push_back(std::move(element));
  return *this;
}

// Members keep insertion order, and duplicate keys are appended without a check.
Value& Value::add(std::string key, Value value) {
  auto* members = std::get_if<Object>(&data_);
  if (members == nullptr) std::abort();  // a caller's mistake: only objects take members
  members->emplace_back(std::move(key), std::move(value));
  return *this;
}

std::string to_compact(const Value& value) {
  return print(value, false);
}

std::string to_pretty(const Value& value) {
  return print(value, true);
}

void append_string_literal(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      append_escaped_byte(out, c);
      ++pos;
      continue;
    }
    // A valid sequence is copied unless its code point is a terminal control such as U+009B or
    // U+202E, which is escaped instead.
    if (auto step = decode_utf8_at(text, pos)) {
      if (is_terminal_control(step->code_point)) {
        append_unicode_escape(out, step->code_point);
      } else {
        out.append(text.substr(pos, step->length));
      }
      pos += step->length;
      continue;
    }
    // Each invalid run, as measured by `invalid_utf8_run`, becomes one U+FFFD. The truncated
    // "\xe2\x82" therefore yields a single replacement.
    out += "\xEF\xBF\xBD";
    pos += invalid_utf8_run(text, pos);
  }
  out.push_back('"');
}

}  // namespace vesk::json
