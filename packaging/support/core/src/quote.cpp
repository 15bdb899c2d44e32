#include "support/core/quote.hpp"

#include <fmt/format.h>

#include "support/core/terminal_control.hpp"
#include "support/core/utf8.hpp"

namespace vesk {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Characters the quoted form shows escaped besides the terminal controls: separators other
// than the space, format characters, combining marks (which would attach to the quote),
// private use and noncharacters.
constexpr Range kEscaped[] = {
    {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x0300, 0x036F},    {0x0483, 0x0489},
    {0x0591, 0x05BD},   {0x0600, 0x0605},   {0x06DD, 0x06DD},    {0x070F, 0x070F},
    {0x1680, 0x1680},   {0x180E, 0x180E},   {0x1AB0, 0x1AFF},    {0x1DC0, 0x1DFF},
    {0x2000, 0x200D},   {0x2028, 0x2029},   {0x202F, 0x202F},    {0x205F, 0x2064},
    {0x206A, 0x206F},   {0x20D0, 0x20FF},   {0x3000, 0x3000},    {0xD800, 0xF8FF},
    {0xFDD0, 0xFDEF},   {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},    {0xFEFF, 0xFEFF},
    {0xFFF0, 0xFFFB},   {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD},  {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
};

void append_escaped(std::string& out, char32_t c, char quote) {
  switch (c) {
    case '\t':
      out += "\\t";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\0':
      out += "\\0";
      return;
    case '\\':
      out += "\\\\";
      return;
    default:
      break;
  }
  if (c == static_cast<char32_t>(quote)) {
    out.push_back('\\');
    out.push_back(quote);
  } else if (is_printable_char(c)) {
    append_utf8(out, c);
  } else {
    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
  }
}

// The letter GNU tar writes after a backslash for the control characters that C names.
char control_letter(char32_t c) {
  switch (c) {
    case '\a':
      return 'a';
    case '\b':
      return 'b';
    case '\t':
      return 't';
    case '\n':
      return 'n';
    case '\v':
      return 'v';
    case '\f':
      return 'f';
    case '\r':
      return 'r';
    default:
      return '\0';
  }
}

void append_octal(std::string& out, std::string_view bytes) {
  for (unsigned char b : bytes) {
    out.push_back('\\');
    out.push_back(static_cast<char>('0' + (b >> 6)));
    out.push_back(static_cast<char>('0' + ((b >> 3) & 7)));
    out.push_back(static_cast<char>('0' + (b & 7)));
  }
}

// Appends the character at `pos` of `text` as escape_control_chars shows it and moves
// `pos` past it.
void append_escaped_unit(std::string& out, std::string_view text, std::size_t& pos,
                         std::string_view kept) {
  auto step = decode_utf8_at(text, pos);
  std::string_view unit = text.substr(pos, step ? step->length : 1);
  pos += unit.size();
  if (!step) {
    append_octal(out, unit);
    return;
  }
  const char32_t c = step->code_point;
  if (!is_terminal_control(c) || (c < 0x80 && kept.find(static_cast<char>(c)) != kept.npos)) {
    out += unit;
  } else if (char letter = control_letter(c)) {
    out.push_back('\\');
    out.push_back(letter);
  } else {
    append_octal(out, unit);
  }
}

// Appends the character at `pos` of `text` as quote_text shows it and moves `pos` past it.
void append_quoted_unit(std::string& out, std::string_view text, std::size_t& pos) {
  if (auto step = decode_utf8_at(text, pos)) {
    append_escaped(out, step->code_point, '"');
    pos += step->length;
  } else {
    out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[pos]));
    ++pos;
  }
}

// Appends the characters of `text` to `out` one at a time, as `append_unit` writes the one at
// the position it is given (and moves past it), as long as what this appends stays within
// `limit` bytes. False when the text was cut: the character that would have crossed the
// limit and those after it are left out, and no character is split.
template <class AppendUnit>
bool append_within(std::string& out, std::string_view text, std::size_t limit,
                   AppendUnit append_unit) {
  const std::size_t start = out.size();
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t before = out.size();
    append_unit(pos);
    if (out.size() - start > limit) {
      out.resize(before);
      return false;
    }
  }
  return true;
}

}  // namespace

std::string escape_control_chars(std::string_view text, std::string_view kept) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) append_escaped_unit(out, text, pos, kept);
  return out;
}

std::string shown_value(std::string_view text, std::size_t limit) {
  std::string out;
  const bool whole = append_within(
      out, text, limit, [&](std::size_t& pos) { append_escaped_unit(out, text, pos, {}); });
  return whole ? out : out + "...";
}

bool is_printable_char(char32_t c) {
  if (c > 0x10FFFF || is_terminal_control(c)) return false;
  if ((c & 0xFFFE) == 0xFFFE) return false;
  for (const auto& r : kEscaped) {
    if (c < r.first) return true;
    if (c <= r.last) return false;
  }
  return true;
}

std::string quote_text(std::string_view text, std::size_t limit) {
  std::string out = "\"";
  const bool whole = append_within(out, text, limit,
                                   [&](std::size_t& pos) { append_quoted_unit(out, text, pos); });
  return whole ? out + "\"" : out + "\"...";
}

std::string quote_char(char32_t c) {
  std::string out = "'";
  append_escaped(out, c, '\'');
  out.push_back('\'');
  return out;
}

}  // namespace vesk
