#include "support/core/utf8.hpp"

#include <gtest/gtest.h>

#include "support/core/quote.hpp"

namespace vesk {
namespace {

TEST(Utf8, ErrorTexts) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"plain \xc3\xa9", std::nullopt},
      {"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xe2\x82", "incomplete utf-8 byte sequence from index 0"},
      {"x\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 1"},
      {"\xe2\x82z", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // a surrogate
      {"\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong NUL
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(utf8_error(text), error) << quote_text(text);
}

TEST(Utf8, LossyReplacesEachBadSequenceOnce) {
  EXPECT_EQ(lossy_utf8("a\xe2\x82z\xff"), "a\xef\xbf\xbdz\xef\xbf\xbd");
  EXPECT_EQ(utf8_length("a\xc3\xa9\xf0\x9f\x98\x80"), 3u);
}

// A bad byte or a character of several bytes anywhere in a run of ASCII, at every place
// around the eight-byte steps the check takes over ASCII.
TEST(Utf8, ValidityHoldsAtEveryPlaceInALongName) {
  for (std::size_t at = 0; at <= 17; ++at) {
    std::string text(18, 'a');
    text.insert(at, "\xc3\xa9");
    EXPECT_TRUE(is_valid_utf8(text)) << at;
    EXPECT_EQ(lossy_utf8(text), text) << at;
    text.replace(at, 2, "\xc3z");
    EXPECT_FALSE(is_valid_utf8(text)) << at;
    text[at] = '\x80';
    EXPECT_FALSE(is_valid_utf8(text)) << at;
    EXPECT_EQ(lossy_utf8(text).substr(at, 3), "\xef\xbf\xbd") << at;
  }
}

TEST(Quote, TextAndCharForms) {
  EXPECT_EQ(quote_text(std::string_view("a\"b\\c\n\t\r\0'", 10)), R"("a\"b\\c\n\t\r\0'")");
  EXPECT_EQ(quote_text("\x7f\xc2\xa0\xe2\x80\x8b\xc3\xa9"), "\"\\u{7f}\\u{a0}\\u{200b}\xc3\xa9\"");
  EXPECT_EQ(quote_text("bad\xff"), R"("bad\xFF")");
  // The bidirectional and C1 controls, as every terminal control, never stand in a quote.
  EXPECT_EQ(quote_text("\u202E\u2066\u061C\xc2\x9b"), R"("\u{202e}\u{2066}\u{61c}\u{9b}")");
  EXPECT_EQ(quote_char('\''), R"('\'')");
  EXPECT_EQ(quote_char('"'), R"('"')");
}

// A quoted text whose escaped form is longer than the limit is cut between two characters,
// and the mark of the cut follows the closing quote.
TEST(Quote, LongTextsAreCutAfterTheClosingQuote) {
  EXPECT_EQ(quote_text(std::string(kShownValueBytes, 'a')),
            "\"" + std::string(kShownValueBytes, 'a') + "\"");
  EXPECT_EQ(quote_text(std::string(100'000, 'a')),
            "\"" + std::string(kShownValueBytes, 'a') + "\"...");
  const std::pair<std::string, std::string> cases[] = {
      // "\u{1b}" is six bytes: one fits in ten, the second would not.
      {std::string(5, '\x1b'), R"("\u{1b}"...)"},
      // Nine bytes, then "\xFF" of four would cross the limit.
      {std::string(9, 'b') + "\xff\xff", R"("bbbbbbbbb"...)"},
      {"x\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
       "\"x\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\"..."},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(quote_text(text, 10), quoted) << quoted;
}

}  // namespace
}  // namespace vesk
