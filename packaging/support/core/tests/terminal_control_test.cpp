#include "support/core/terminal_control.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/core/quote.hpp"
#include "support/core/utf8.hpp"

namespace vesk {
namespace {

// Each range of the rule, with the characters on either side of it, which print.
TEST(TerminalControl, NamesTheControlAndBidirectionalCharactersAlone) {
  const std::pair<char32_t, bool> cases[] = {
      {0x0000, true},  {0x001B, true},  {0x001F, true},   {0x0020, false}, {0x007E, false},
      {0x007F, true},  {0x0080, true},  {0x009B, true},   {0x009F, true},  {0x00A0, false},
      {0x00E9, false}, {0x061B, false}, {0x061C, true},   {0x061D, false}, {0x200D, false},
      {0x200E, true},  {0x200F, true},  {0x2010, false},  {0x2029, false}, {0x202A, true},
      {0x202E, true},  {0x202F, false}, {0x2065, false},  {0x2066, true},  {0x2069, true},
      {0x206A, false}, {0xFEFF, false}, {0x1F600, false},
  };
  for (const auto& [c, controls] : cases) {
    EXPECT_EQ(is_terminal_control(c), controls) << std::hex << static_cast<std::uint32_t>(c);
  }
}

// Whatever escape a text goes through on its way to a terminal, no character of the rule
// comes out as it went in: each escape shows it in printable ASCII alone.
TEST(TerminalControl, EveryEscapeShowsEachOfItsCharactersInPrintableAscii) {
  auto printable_ascii = [](const std::string& text) {
    for (unsigned char b : text) {
      if (b < 0x20 || b >= 0x7F) return false;
    }
    return true;
  };
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (!is_terminal_control(c)) continue;
    std::string text;
    append_utf8(text, c);
    const auto code = std::to_string(static_cast<std::uint32_t>(c));
    EXPECT_TRUE(printable_ascii(escape_control_chars(text))) << code;
    EXPECT_TRUE(printable_ascii(shown_value(text))) << code;
    EXPECT_TRUE(printable_ascii(quote_text(text))) << code;
    EXPECT_TRUE(printable_ascii(quote_char(c))) << code;
    EXPECT_FALSE(is_printable_char(c)) << code;
  }
}

}  // namespace
}  // namespace vesk
