#include "support/toml/error.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "support/core/quote.hpp"
#include "support/core/utf8.hpp"

namespace vesk::toml {
namespace {

// Line and column (both from 1, the column in characters) of the span's start, and the
// byte range of that line without its line feed.
struct Place {
  std::size_t line = 1;
  std::size_t column = 1;
  std::size_t line_start = 0;
  std::size_t line_end = 0;
};

Place place_of(std::string_view raw, std::size_t offset) {
  Place p;
  if (raw.empty()) return p;
  // At the very end, point just past the last byte, on that byte's line.
  bool at_end = offset >= raw.size();
  std::size_t at = at_end ? raw.size() - 1 : offset;
  p.line = 1 + static_cast<std::size_t>(std::count(raw.begin(), raw.begin() + at, '\n'));
  auto prev = at == 0 ? std::string_view::npos : raw.rfind('\n', at - 1);
  p.line_start = prev == std::string_view::npos ? 0 : prev + 1;
  p.column = 1 + utf8_length(raw.substr(p.line_start, at - p.line_start)) + (at_end ? 1 : 0);
  auto next = raw.find('\n', at);
  p.line_end = next == std::string_view::npos ? raw.size() : next;
  return p;
}

std::string positioned(const TomlError& e, std::string_view raw) {
  std::size_t start = std::min(e.span->first, raw.size());
  std::size_t end = std::clamp(e.span->second, start, raw.size());
  Place p = place_of(raw, start);
  std::string line_number = std::to_string(p.line);
  std::string gutter(line_number.size() + 1, ' ');
  std::size_t marks = std::min(end, p.line_end) > start ? std::min(end, p.line_end) - start : 0;
  std::string out = fmt::format("TOML parse error at line {}, column {}\n", p.line, p.column);
  out += gutter + "|\n";
  out += line_number + " | " + lossy_utf8(raw.substr(p.line_start, p.line_end - p.line_start));
  out += "\n" + gutter + "|" + std::string(p.column, ' ') +
         std::string(std::max<std::size_t>(marks, 1), '^');
  out += "\n" + e.message + "\n";
  return out;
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
  std::string out = message + "\n";
  if (!keys.empty()) out += "in `" + joined_keys(keys) + "`\n";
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
                     quote_text(message), raw_form, keys_form, span_form);
}

}  // namespace vesk::toml
