/*
 * Parses TOML text into a tree of `Value` nodes with a table at the root, stopping at the first
 * error, which is returned as a `TomlError` holding the whole text and a byte span. `run` first
 * checks that the input is UTF-8 and skips a leading byte-order mark. It then reads the document
 * one line at a time: a header line replaces `current_`, the `Target` that later key-value pairs
 * go into, and each key-value line is stored through `insert_dotted`. Every table records its
 * origin (dotted key, implicit, header, array element or inline), and that origin decides whether
 * a later header or dotted key may reopen or extend it. Nesting is counted against `kMaxDepth` for
 * headers, dotted keys, arrays and inline tables. Strings are scanned here, while bare scalars go
 * to `literal::parse_scalar`.
 */
#include "support/toml/parser.hpp"

#include <fmt/format.h>

#include "literal.hpp"
#include "support/core/hex.hpp"
#include "support/core/quote.hpp"
#include "support/core/short_escape.hpp"
#include "support/core/utf8.hpp"

namespace vesk::toml {
namespace {

using Status = std::expected<void, TomlError>;

// One part of a key: its text after quotes and escapes are removed, and the source span of the
// part, which includes the quotes of a quoted part.
struct KeyPart {
  std::string text;
  Span span;
};
using Key = std::vector<KeyPart>;

// Only ASCII letters, digits, `_` and `-` are accepted, so any non-ASCII byte makes a part quoted.
bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// A key part as the duplicate messages show it: bare when it can be, else quoted.
std::string shown_part(std::string_view part) {
  // An empty part is never bare and is shown as `""`; a part such as `a.b` is shown as `"a.b"`
  // because `.` is not a bare-key character.
  bool bare = !part.empty();
  for (char c : part) bare = bare && is_bare_key_char(c);
  if (bare) return std::string(part);
  std::string out = "\"";
  for (char c : part) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// Joins parts with dots, quoting where needed; for example {"a", "b c"} gives `a."b c"`.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out.push_back('.');
    out += shown_part(p);
  }
  return out;
}

// Forbidden in comments and strings: control characters other than tab.
bool is_control(unsigned char c) {
  // A lone CR counts as a control character, so a CR that is not followed by LF is rejected inside
  // comments and strings.
  return (c < 0x20 && c != '\t') || c == 0x7F;
}

// Where key-value pairs go and how a duplicate there is named.
struct Target {
  // Non-owning pointer into the tree being built.
  Table* table;
  // Key names from the root to this table, used only in duplicate-key messages.
  std::vector<std::string> path;
  // Set for inline tables, whose duplicate messages name no table.
  bool in_inline;
  // Nesting level of the table, compared with `kMaxDepth` when keys and values below it are added.
  std::size_t depth;
};

// Holds a view of the text, which must outlive the parser, and a byte cursor `pos_`. During `run`,
// `root_` and `current_` point into the root value that is being built.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // The whole input is validated as UTF-8 before parsing, so the character-by-character scanning
  // below can copy multi-byte sequences byte by byte. Each loop pass skips leading blanks and then
  // handles exactly one line.
  std::expected<Value, TomlError> run() {
    if (auto s = check_utf8(); !s) return std::unexpected(std::move(s.error()));
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    Value root{Table{}, Span{0, 0}};
    current_ = Target{root.as_table(), {}, false, 0};
    root_ = root.as_table();
    while (true) {
      skip_ws();
      if (at_end()) break;
      if (auto s = parse_line(); !s) return std::unexpected(std::move(s.error()));
    }
    return root;
  }

 private:
  // ---- errors

  TomlError error(Span span, std::string message) const {
    // The error carries a copy of the full source text and an empty key list; the span is
    // converted to a plain pair of offsets.
    return TomlError{std::move(message), std::string(text_), {}, std::pair{span.start, span.end}};
  }
  std::unexpected<TomlError> fail(Span span, std::string message) const {
    return std::unexpected(error(span, std::move(message)));
  }
  // The span covers the whole UTF-8 character at the cursor, so a three-byte character is marked
  // in full. It falls back to one byte if decoding fails, and is empty at end of input.
  std::unexpected<TomlError> fail_here(std::string message) const {
    std::size_t len = 0;
    if (!at_end()) {
      auto step = decode_utf8_at(text_, pos_);
      len = step ? step->length : 1;
    }
    return fail(Span{pos_, pos_ + len}, std::move(message));
  }
  // The wording depends on whether input ran out or a wrong character was found.
  std::unexpected<TomlError> unexpected_here(std::string_view wanted) const {
    if (at_end()) return fail_here(fmt::format("unexpected end of input, expected {}", wanted));
    return fail_here(fmt::format("invalid character, expected {}", wanted));
  }

  // Reports the first undecodable byte with a one-byte span.
  Status check_utf8() const {
    for (std::size_t i = 0; i < text_.size();) {
      auto step = decode_utf8_at(text_, i);
      if (!step) return fail(Span{i, i + 1}, "invalid UTF-8");
      i += step->length;
    }
    return {};
  }

  // ---- characters

  bool at_end() const { return pos_ >= text_.size(); }
  // Returns '\0' past the end, which lets callers compare characters without first checking
  // `at_end`.
  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  bool looking_at(std::string_view s) const { return text_.substr(pos_).starts_with(s); }
  // A lone CR is not a newline here.
  bool at_newline() const { return peek() == '\n' || looking_at("\r\n"); }

  void skip_ws() {
    while (!at_end() && (peek() == ' ' || peek() == '\t')) ++pos_;
  }

  // A newline (LF or CRLF), consumed; false when none is here.
  bool take_newline() {
    if (peek() == '\n') {
      ++pos_;
      return true;
    }
    if (looking_at("\r\n")) {
      pos_ += 2;
      return true;
    }
    return false;
  }

  // Stops before the newline and leaves it for `end_of_line` or `take_newline`.
  Status skip_comment() {
    if (peek() != '#') return {};
    ++pos_;
    while (!at_end() && !at_newline()) {
      if (is_control(static_cast<unsigned char>(peek())))
        return fail_here("invalid character in comment");
      ++pos_;
    }
    return {};
  }

  // White space, comments and newlines, as allowed between array elements.
  Status skip_ws_comments_newlines() {
    // Each pass consumes blanks, an optional comment and one newline, and returns at the first
    // position where no newline follows.
    while (true) {
      skip_ws();
      if (auto s = skip_comment(); !s) return s;
      if (!take_newline()) return {};
    }
  }

  // After a header or key-value pair, only blanks and a comment may come before the newline or end
  // of input, so `a = 1 b = 2` fails with "expected newline".
  Status end_of_line() {
    skip_ws();
    if (auto s = skip_comment(); !s) return s;
    if (at_end() || take_newline()) return {};
    return unexpected_here("newline");
  }

  // ---- document

  Status parse_line() {
    // Handles blank and comment-only lines; `run` has already skipped the leading blanks.
    if (peek() == '#' || at_newline()) return end_of_line();
    if (peek() == '[') {
      if (auto s = parse_header(); !s) return s;
    } else if (auto s = parse_keyval(current_); !s) {
      return s;
    }
    return end_of_line();
  }

  // Blanks are allowed around dots, so `a . b` gives two parts. A trailing dot fails in the next
  // `parse_key_part`.
  std::expected<Key, TomlError> parse_key() {
    Key key;
    while (true) {
      auto part = parse_key_part();
      if (!part) return std::unexpected(std::move(part.error()));
      key.push_back(std::move(*part));
      skip_ws();
      if (peek() != '.') return key;
      ++pos_;
      skip_ws();
    }
  }

  // Quoted parts follow the one-line string rules, so escapes apply only inside `"..."`. A bare
  // part needs at least one character.
  std::expected<KeyPart, TomlError> parse_key_part() {
    std::size_t start = pos_;
    if (peek() == '"' || peek() == '\'') {
      if (looking_at("\"\"\"") || looking_at("'''"))
        return fail_here("multi-line strings are not allowed as keys");
      auto text = parse_one_line_string(peek());
      if (!text) return std::unexpected(std::move(text.error()));
      return KeyPart{std::move(*text), Span{start, pos_}};
    }
    while (!at_end() && is_bare_key_char(peek())) ++pos_;
    if (pos_ == start) return unexpected_here("a key");
    return KeyPart{std::string(text_.substr(start, pos_ - start)), Span{start, pos_}};
  }

  // Keys are the document's own: a huge one is cut.
  std::string duplicate_message(std::string_view key, const Target& target) const {
    if (target.in_inline) return fmt::format("duplicate key `{}`", shown_value(key));
    if (target.path.empty()) {
      return fmt::format("duplicate key `{}` in document root", shown_value(key));
    }
    return fmt::format("duplicate key `{}` in table `{}`", shown_value(key),
                       shown_value(joined(target.path)));
  }

  // The depth is the target's depth plus one for each parent part. For example, `a.b.c = 1` inside
  // a table at depth 1 gives depth 3, and the value is parsed at that depth, so nested arrays
  // count from there.
  Status parse_keyval(const Target& into) {
    auto key = parse_key();
    if (!key) return std::unexpected(std::move(key.error()));
    // The parent parts of a dotted key each make a table.
    std::size_t depth = into.depth + key->size() - 1;
    // The error points at the last key part.
    if (depth > kMaxDepth) return fail(key->back().span, "nesting too deep");
    skip_ws();
    if (peek() != '=') return unexpected_here("`.` or `=`");
    ++pos_;
    skip_ws();
    auto value = parse_value(depth);
    if (!value) return std::unexpected(std::move(value.error()));
    return insert_dotted(into, *key, std::move(*value));
  }

  // Walks the parent parts of a dotted key, making the tables they name, and puts the
  // value under the last part.
  Status insert_dotted(Target target, const Key& key, Value value) {
    // The target is taken by value, so growing its path and table here does not change the
    // caller's `current_`. An existing parent is entered only if it is a table made by a dotted
    // key. A non-table or an inline table is reported as "extend non-table type", and a header,
    // implicit or array-element table is reported as a duplicate.
    for (std::size_t i = 0; i + 1 < key.size(); ++i) {
      const auto& part = key[i];
      Entry* entry = target.table->find(part.text);
      if (!entry) {
        Table table;
        table.origin = TableOrigin::Dotted;
        entry = &target.table->insert(Entry{part.text, part.span, Value{std::move(table), {}}});
      } else if (!entry->value.is(Kind::Table) ||
                 entry->value.as_table()->origin == TableOrigin::Inline) {
        std::vector<std::string> parts;
        for (const auto& p : key) parts.push_back(p.text);
        return fail(part.span,
                    fmt::format("dotted key `{}` attempted to extend non-table type ({})",
                                shown_value(joined(parts)), kind_name(entry->value)));
      } else if (entry->value.as_table()->origin != TableOrigin::Dotted) {
        return fail(part.span, duplicate_message(part.text, target));
      }
      // Descending extends the path, so a duplicate message names the dotted prefix walked so far.
      target.table = entry->value.as_table();
      target.path.push_back(part.text);
    }
    const auto& last = key.back();
    // The last part must be new even inside a dotted table, so `a.b = 1` followed by `a.b = 2`
    // fails.
    if (target.table->find(last.text)) return fail(last.span, duplicate_message(last.text, target));
    target.table->insert(Entry{last.text, last.span, std::move(value)});
    return {};
  }

  // `[[` is tested before `[`, so `[[x]]` opens an array element. `parse_key` skips the blanks
  // after the key, so `[ a ]` is accepted.
  Status parse_header() {
    std::size_t start = pos_;
    bool array = looking_at("[[");
    pos_ += array ? 2 : 1;
    skip_ws();
    auto key = parse_key();
    if (!key) return std::unexpected(std::move(key.error()));
    // Each header part can add up to two levels of depth (an array and its element), so the part
    // count is limited to half of `kMaxDepth`.
    if (key->size() > kMaxDepth / 2) return fail(Span{start, pos_}, "nesting too deep");
    std::string_view close = array ? "]]" : "]";
    if (!looking_at(close)) return unexpected_here(array ? "`.` or `]]`" : "`.` or `]`");
    pos_ += close.size();
    Span header{start, pos_};
    // The span includes the brackets and becomes the span of the table or element that is opened.
    return array ? open_array_element(*key, header) : open_table(*key, header);
  }

  // Walks the parent parts of a header: tables are entered (the last element of an array
  // of tables), missing ones are made implicitly.
  std::expected<Target, TomlError> header_parent(const Key& key, Span header) {
    // Always starts at the root, whatever `current_` is. A missing parent becomes an implicit
    // table. An existing non-inline table is entered. An array of tables is entered through its
    // last element, which adds two levels, so after `[[fruit]]` the header `[fruit.info]` lands in
    // the newest fruit at depth 2. Anything else is reported as a duplicate at the header span.
    Target target{root_, {}, false, 0};
    for (std::size_t i = 0; i + 1 < key.size(); ++i) {
      const auto& part = key[i];
      Entry* entry = target.table->find(part.text);
      if (!entry) {
        Table table;
        table.origin = TableOrigin::Implicit;
        entry = &target.table->insert(Entry{part.text, part.span, Value{std::move(table), {}}});
      }
      Table* next = nullptr;
      if (auto* t = entry->value.as_table(); t && t->origin != TableOrigin::Inline) {
        next = t;
      } else if (auto* a = entry->value.as_array(); a && a->of_tables) {
        // In this file `of_tables` is set only by `open_array_element`, which pushes an element at
        // once, so `back()` has an element to return.
        next = a->items.back().as_table();
        ++target.depth;
      }
      if (!next) return fail(header, duplicate_message(part.text, target));
      target.table = next;
      target.path.push_back(part.text);
      ++target.depth;
    }
    return target;
  }

  // A new last part becomes a header table. An existing implicit table is promoted once, so
  // `[a.b]` followed by `[a]` is accepted while a second `[a]` is a duplicate. Dotted, header and
  // inline tables, and non-tables, are all duplicates.
  Status open_table(const Key& key, Span header) {
    auto parent = header_parent(key, header);
    if (!parent) return std::unexpected(std::move(parent.error()));
    const auto& last = key.back();
    Entry* entry = parent->table->find(last.text);
    if (!entry) {
      Table table;
      table.origin = TableOrigin::Header;
      entry = &parent->table->insert(Entry{last.text, last.span, Value{std::move(table), header}});
    } else if (auto* t = entry->value.as_table(); t && t->origin == TableOrigin::Implicit) {
      t->origin = TableOrigin::Header;
      entry->value.span = header;
    } else {
      return fail(header, duplicate_message(last.text, *parent));
    }
    parent->path.push_back(last.text);
    current_ = Target{entry->value.as_table(), std::move(parent->path), false, parent->depth + 1};
    return {};
  }

  // A fresh array-element table is appended to a new or existing array of tables, and `current_`
  // points at it with depth raised by two. An array written as a value, such as `a = []`, is
  // rejected because its `of_tables` is not set here.
  Status open_array_element(const Key& key, Span header) {
    auto parent = header_parent(key, header);
    if (!parent) return std::unexpected(std::move(parent.error()));
    const auto& last = key.back();
    Entry* entry = parent->table->find(last.text);
    if (!entry) {
      Array array;
      array.of_tables = true;
      entry = &parent->table->insert(Entry{last.text, last.span, Value{std::move(array), {}}});
    } else if (auto* a = entry->value.as_array(); !a || !a->of_tables) {
      return fail(header, duplicate_message(last.text, *parent));
    }
    Table element;
    element.origin = TableOrigin::ArrayElement;
    auto& items = entry->value.as_array()->items;
    items.push_back(Value{std::move(element), header});
    parent->path.push_back(last.text);
    current_ = Target{items.back().as_table(), std::move(parent->path), false, parent->depth + 2};
    return {};
  }

  // ---- values

  std::expected<Value, TomlError> parse_value(std::size_t depth) {
    // Strings are chosen by their quote, arrays and inline tables by their bracket, and everything
    // else must start with a token character. `made` stamps a span from the value's start to the
    // cursor after it.
    std::size_t start = pos_;
    auto made = [&](auto v) -> std::expected<Value, TomlError> {
      return Value{std::move(v), Span{start, pos_}};
    };
    char c = peek();
    if (c == '"' || c == '\'') {
      auto s = parse_string_value();
      if (!s) return std::unexpected(std::move(s.error()));
      return made(std::move(*s));
    }
    if (c == '[' || c == '{') {
      // At the depth limit a scalar still parses, but opening another array or inline table fails.
      if (depth >= kMaxDepth) return fail_here("nesting too deep");
      auto v = c == '[' ? parse_array(depth + 1) : parse_inline_table(depth + 1);
      if (!v) return std::unexpected(std::move(v.error()));
      // `parse_array` and `parse_inline_table` return values without a span, so the full bracketed
      // span is set here.
      v->span = Span{start, pos_};
      return v;
    }
    if (!literal::is_token_char(c)) return unexpected_here("a value");
    return parse_scalar_token();
  }

  // Takes the longest run of token characters and lets `literal::parse_scalar` decide the kind.
  // For `1979-05-27 07:32:00`, the run stops at "1979-05-27", the check sees a space, two digits
  // and ':', and the time is joined into the same token. Only a single space is accepted between
  // the date and the time.
  std::expected<Value, TomlError> parse_scalar_token() {
    std::size_t start = pos_;
    while (!at_end() && literal::is_token_char(peek())) ++pos_;
    // A date and a time may be separated by one space.
    if (peek() == ' ' && literal::is_full_date(text_.substr(start, pos_ - start)) &&
        pos_ + 3 < text_.size() && isdigit(peek(1)) && isdigit(peek(2)) && peek(3) == ':') {
      ++pos_;
      while (!at_end() && literal::is_token_char(peek())) ++pos_;
    }
    Span span{start, pos_};
    auto scalar = literal::parse_scalar(text_.substr(start, pos_ - start));
    if (!scalar) return fail(span, scalar.error());
    // Turns whichever `Scalar` alternative was parsed into a `Value` with the token's span.
    return std::visit([&](auto v) { return Value{v, span}; }, *scalar);
  }

  // An ASCII-only digit test that takes a plain `char`.
  static bool isdigit(char c) { return c >= '0' && c <= '9'; }

  // Blanks, comments and newlines may stand before or after any element. A trailing comma is
  // accepted: in `[1, 2,]` the loop skips to `]` after the comma and stops. Element types are not
  // compared here.
  std::expected<Value, TomlError> parse_array(std::size_t depth) {
    ++pos_;  // [
    Array array;
    while (true) {
      if (auto s = skip_ws_comments_newlines(); !s) return std::unexpected(std::move(s.error()));
      if (peek() == ']') break;
      auto item = parse_value(depth);
      if (!item) return std::unexpected(std::move(item.error()));
      array.items.push_back(std::move(*item));
      if (auto s = skip_ws_comments_newlines(); !s) return std::unexpected(std::move(s.error()));
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == ']') break;
      return unexpected_here("`,` or `]`");
    }
    ++pos_;  // ]
    return Value{std::move(array), {}};
  }

  // Pairs go into a fresh inline table through a `Target` marked `in_inline`. Only spaces and tabs
  // may separate pairs, and `{a=1,}` fails because a key must follow every comma. Because the
  // table's origin is inline, later headers and dotted keys cannot extend it.
  std::expected<Value, TomlError> parse_inline_table(std::size_t depth) {
    ++pos_;  // {
    Value value{Table{}, {}};
    value.as_table()->origin = TableOrigin::Inline;
    Target target{value.as_table(), {}, true, depth};
    skip_ws();
    if (peek() == '}') {
      ++pos_;
      return value;
    }
    while (true) {
      skip_ws();
      if (auto s = parse_keyval(target); !s) return std::unexpected(std::move(s.error()));
      skip_ws();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == '}') break;
      return unexpected_here("`,` or `}`");
    }
    ++pos_;  // }
    return value;
  }

  // ---- strings

  std::expected<std::string, TomlError> parse_string_value() {
    // Triple quotes are tested first; `""` still reaches the one-line form and yields an empty
    // string.
    if (looking_at("\"\"\"")) return parse_multiline_string('"');
    if (looking_at("'''")) return parse_multiline_string('\'');
    return parse_one_line_string(peek());
  }

  // "..." or '...': one line, with escapes in the basic (double-quoted) form alone.
  std::expected<std::string, TomlError> parse_one_line_string(char quote) {
    // The unterminated-string span runs from the opening quote to where the line or input ended.
    // Tab and bytes of 0x80 and above are copied as they are.
    std::size_t start = pos_;
    ++pos_;
    std::string out;
    while (true) {
      if (at_end() || at_newline()) return fail(Span{start, pos_}, "unterminated string");
      char c = peek();
      if (c == quote) break;
      if (c == '\\' && quote == '"') {
        if (auto s = parse_escape(out); !s) return std::unexpected(std::move(s.error()));
        continue;
      }
      if (is_control(static_cast<unsigned char>(c)))
        return fail_here("invalid character in string");
      out.push_back(c);
      ++pos_;
    }
    ++pos_;
    return out;
  }

  // """...""" or '''...''': a newline right after the opening quotes is dropped; up to
  // two quotes may stand right before the closing three.
  std::expected<std::string, TomlError> parse_multiline_string(char quote) {
    // Only one newline after the opening quotes is dropped, and each LF or CRLF in the body is
    // stored as '\n'. The closing run is read up to five quotes, and its first one or two become
    // content: for `"""x""""` the run after x is 4, so the result is `x"`. A sixth quote is left
    // after the string.
    std::size_t start = pos_;
    pos_ += 3;
    take_newline();
    std::string out;
    while (true) {
      if (at_end()) return fail(Span{start, pos_}, "unterminated string");
      char c = peek();
      if (c == quote && looking_at(quote == '"' ? "\"\"\"" : "'''")) {
        std::size_t run = 0;
        while (run < 5 && peek(run) == quote) ++run;
        out.append(run - 3, quote);
        pos_ += run;
        return out;
      }
      if (take_newline()) {
        out.push_back('\n');
        continue;
      }
      if (c == '\\' && quote == '"') {
        if (auto s = parse_multiline_escape(out); !s) return std::unexpected(std::move(s.error()));
        continue;
      }
      if (is_control(static_cast<unsigned char>(c)))
        return fail_here("invalid character in string");
      out.push_back(c);
      ++pos_;
    }
  }

  // A backslash at the end of a line drops it and all white space and newlines after it.
  Status parse_multiline_escape(std::string& out) {
    std::size_t after = pos_ + 1;
    while (after < text_.size() && (text_[after] == ' ' || text_[after] == '\t')) ++after;
    bool line_end =
        after < text_.size() && (text_[after] == '\n' || text_.substr(after).starts_with("\r\n"));
    if (!line_end) return parse_escape(out);
    pos_ = after;
    while (true) {
      skip_ws();
      if (!take_newline()) return {};
    }
  }

  Status parse_escape(std::string& out) {
    // On an invalid escape the span covers the backslash and the next character, limited to the
    // end of the text.
    std::size_t start = pos_;
    ++pos_;  // backslash
    char c = peek();
    if (auto plain = short_escaped_char(c)) {
      out.push_back(*plain);
      ++pos_;
      return {};
    }
    if (c == 'u' || c == 'U') return parse_unicode_escape(out, start, c == 'u' ? 4 : 8);
    return fail(Span{start, std::min(pos_ + 1, text_.size())}, "invalid escape sequence");
  }

  Status parse_unicode_escape(std::string& out, std::size_t start, std::size_t digits) {
    ++pos_;  // u or U
    char32_t cp = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      auto d = hex_digit_value(peek());
      if (!d) return fail(Span{start, pos_}, "invalid unicode escape");
      cp = cp * 16 + static_cast<char32_t>(*d);
      ++pos_;
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return fail(Span{start, pos_}, "invalid unicode escape: not a scalar value");
    append_utf8(out, cp);
    return {};
  }

  // Non-owning view of the input.
  std::string_view text_;
  // Byte offset of the next unread character.
  std::size_t pos_ = 0;
  Table* root_ = nullptr;
  Target current_{};
};

}  // namespace

// A new `Parser` is used for each call, so no state carries over between documents.
std::expected<Value, TomlError> parse(std::string_view text) {
  return Parser(text).run();
}

}  // namespace vesk::toml
