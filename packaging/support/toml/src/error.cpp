#include "support/toml/error.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "support/core/quote.hpp"
#include "support/core/utf8.hpp"

namespace vesk::toml {
namespace {

// Line and column (both from 1, the column in characters) of the span's start, and the
// byte range of that line without its line feed. `at` is the byte the column counts up to:
// the span's start, or the last byte of the text for a span that starts at its end.
struct Place {
  std::size_t line = 1;
  std::size_t column = 1;
  std::size_t line_start = 0;
  std::size_t line_end = 0;
  std::size_t at = 0;
};

Place place_of(std::string_view raw, std::size_t offset) {
  Place p;
  if (raw.empty()) return p;
  // At the very end, point just past the last byte, on that byte's line.
  bool at_end = offset >= raw.size();
  p.at = at_end ? raw.size() - 1 : offset;
  p.line = 1 + static_cast<std::size_t>(std::count(raw.begin(), raw.begin() + p.at, '\n'));
  auto prev = p.at == 0 ? std::string_view::npos : raw.rfind('\n', p.at - 1);
  p.line_start = prev == std::string_view::npos ? 0 : prev + 1;
  p.column = 1 + utf8_length(raw.substr(p.line_start, p.at - p.line_start)) + (at_end ? 1 : 0);
  auto next = raw.find('\n', p.at);
  p.line_end = next == std::string_view::npos ? raw.size() : next;
  return p;
}

// A line longer than this is shown only in part, around the place, so that a document of
// one huge line gives a report of a few hundred bytes.
constexpr std::size_t kShownLineBytes = 200;
constexpr std::string_view kCut = "...";

// The byte range [from, to) of `line` that the report shows: all of it when it is short,
// else at most kShownLineBytes around byte `at`, neither end inside a UTF-8 sequence.
std::pair<std::size_t, std::size_t> shown_range(std::string_view line, std::size_t at) {
  if (line.size() <= kShownLineBytes) return {0, line.size()};
  std::size_t to = std::min(line.size(), std::max(at, kShownLineBytes / 2) + kShownLineBytes / 2);
  std::size_t from = to - kShownLineBytes;
  for (int i = 0; i < 3 && from < at && is_utf8_continuation(line[from]); ++i) ++from;
  for (int i = 0; i < 3 && to > at && to < line.size() && is_utf8_continuation(line[to]); ++i) --to;
  return {from, to};
}

// Part of a source line as the report shows it: no control character but the tab reaches
// the terminal.
std::string shown_text(std::string_view part) {
  return escape_control_chars(lossy_utf8(part), "\t");
}

// How many characters the caret stands after the "|": the column, less the characters
// that a cut leaves out before the place, plus what the cut mark and the escapes add.
std::size_t caret_column(std::string_view line, std::size_t from, std::size_t at,
                         std::size_t column) {
  const std::size_t mark = from > 0 ? kCut.size() : 0;
  const std::size_t shown = utf8_length(shown_text(line.substr(from, at - from)));
  return column + mark + shown - utf8_length(line.substr(0, at));
}

// The source line and the caret line under it.
std::string marked_line(std::string_view raw, const Place& p, std::size_t start, std::size_t end,
                        std::size_t gutter) {
  std::string_view line = raw.substr(p.line_start, p.line_end - p.line_start);
  // The carriage return of a CRLF line end stays as it is, the line's last byte.
  const bool crlf = line.ends_with('\r') && p.line_end < raw.size();
  if (crlf) line.remove_suffix(1);
  const std::size_t at = std::min(p.at - p.line_start, line.size());
  const auto [from, to] = shown_range(line, at);
  const bool whole_end = to == line.size();
  std::string text = shown_text(line.substr(from, to - from));
  if (from > 0) text = std::string(kCut) + text;
  if (!whole_end) text += kCut;
  if (crlf && whole_end) text += '\r';
  // The carets end at the end of the line, or at the cut.
  const std::size_t shown_end =
      whole_end ? std::min(end, p.line_end) : std::min(end, p.line_start + to);
  const std::size_t marks = shown_end > start ? shown_end - start : 0;
  return fmt::format("{}\n{}|{}{}", text, std::string(gutter, ' '),
                     std::string(caret_column(line, from, at, p.column), ' '),
                     std::string(std::max<std::size_t>(marks, 1), '^'));
}

std::string positioned(const TomlError& e, std::string_view raw) {
  std::size_t start = std::min(e.span->first, raw.size());
  std::size_t end = std::clamp(e.span->second, start, raw.size());
  Place p = place_of(raw, start);
  std::string line_number = std::to_string(p.line);
  std::string gutter(line_number.size() + 1, ' ');
  return fmt::format("TOML parse error at line {}, column {}\n{}|\n{} | {}\n{}\n", p.line, p.column,
                     gutter, line_number, marked_line(raw, p, start, end, gutter.size()),
                     escape_control_chars(e.message));
}

std::string joined_keys(const std::vector<std::string>& keys) {
  std::string out;
  for (const auto& k : keys) {
    if (!out.empty()) out.push_back('.');
    out += k;
  }
  return out;
}

}  // namespace

std::string TomlError::text() const {
  if (span && raw) return positioned(*this, *raw);
  std::string out = escape_control_chars(message) + "\n";
  if (!keys.empty()) out += "in `" + shown_value(joined_keys(keys)) + "`\n";
  return out;
}

std::string TomlError::debug() const {
  std::string keys_form = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) keys_form += ", ";
    keys_form += quote_text(keys[i]);
  }
  keys_form += "]";
  std::string raw_form = raw ? "Some(" + quote_text(*raw) + ")" : "None";
  std::string span_form =
      span ? fmt::format("Some({}..{})", span->first, span->second) : std::string("None");
  return fmt::format("TomlError {{ message: {}, raw: {}, keys: {}, span: {} }}",
                     quote_text(message, kWholeText), raw_form, keys_form, span_form);
}

}  // namespace vesk::toml
