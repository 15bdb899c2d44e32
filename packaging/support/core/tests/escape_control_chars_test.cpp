#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/core/quote.hpp"
#include "testing/file_text.hpp"
#include "testing/gnu_tar.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

// Names a file may have that print in a terminal as something else, or drive it.
const std::vector<std::string> kUnusualNames = {
    "a\x1b[31mRED",
    "new\nline",
    "tab\there",
    "bell\a back\b vt\v ff\f cr\r",
    "x\x01y\x1f",
    "del\x7f",
    "esc\x1b"
    "1digit",
    "nel\xc2\x85 csi\xc2\x9b c1\xc2\x9f",
    "bad\xff byte",
    "cut\xc3",
    "plain \xc3\xbc \xc2\xa0 \"q\" 'q'",
};

// Names that reorder the text around them: the bidirectional controls, next to C1 ones.
const std::vector<std::string> kBidirectionalNames = {
    "rlo\u202Efdp.exe",  // the right-to-left override: it reads "rloexe.pdf"
    "lri\u2066x\u2069",  // an isolate and its end
    "alm\u061C lrm\u200E rlm\u200F",
    "lre\u202A rle\u202B pdf\u202C lro\u202D",
    "fsi\u2068 csi\xc2\x9b esc\x1b",
};

// GNU tar, an independent implementation, lists the same names the same way: in a UTF-8
// locale, and the bidirectional controls, which tar lets through there, as it lists them
// in the C locale, where it shows every byte above ASCII in octal.
TEST(EscapeControlChars, NamesReadAsGnuTarListsThem) {
  const std::pair<const std::vector<std::string>&, std::string> lists[] = {
      {kUnusualNames, "C.UTF-8"},
      {kBidirectionalNames, "C"},
  };
  for (const auto& [names, locale] : lists) {
    testing::ScratchDir dir;
    std::vector<std::string> ours;
    for (const auto& name : names) {
      testing::write_file(dir / name, "x");
      ours.push_back(escape_control_chars(name));
    }
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(testing::gnu_tar_names(dir, locale), ours) << locale;
  }
}

TEST(EscapeControlChars, Cases) {
  const std::pair<std::string, std::string> cases[] = {
      {"lib/libc.so.6", "lib/libc.so.6"},
      {"", ""},
      {"a\x1b[31mRED", "a\\033[31mRED"},
      {"new\nline\t\r", "new\\nline\\t\\r"},
      {std::string("nul\0", 4), "nul\\000"},
      {"del\x7f", "del\\177"},
      {"csi\xc2\x9b", "csi\\302\\233"},
      {"bad\xff", "bad\\377"},
      // A backslash stays, so that a name without control characters prints unchanged
      // (GNU tar would double it).
      {"back\\slash \\033", "back\\slash \\033"},
      {"\xc3\xa9t\xc3\xa9 \xc2\xa0\xe2\x80\x8b", "\xc3\xa9t\xc3\xa9 \xc2\xa0\xe2\x80\x8b"},
      // The bidirectional controls, as the C1 ones, in octal byte by byte.
      {"a\u202Eb", "a\\342\\200\\256b"},
      {"\u2066\u2069", "\\342\\201\\246\\342\\201\\251"},
      {"\u061C\u200E\u200F", "\\330\\234\\342\\200\\216\\342\\200\\217"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(escape_control_chars(text), shown) << shown;
}

TEST(EscapeControlChars, KeptControlCharactersStand) {
  EXPECT_EQ(escape_control_chars("a = 1\n\tb\r\x1b\n", "\n\t"), "a = 1\n\tb\\r\\033\n");
}

TEST(ShownValue, ShortValuesAreOnlyEscaped) {
  EXPECT_EQ(shown_value("1.0.0\x1b[31m"), "1.0.0\\033[31m");
  const std::string exact(kShownValueBytes, 'a');
  EXPECT_EQ(shown_value(exact), exact);
}

TEST(ShownValue, LongValuesAreCutWithoutSplittingACharacterOrAnEscape) {
  const std::pair<std::string, std::string> cases[] = {
      {std::string(100'000, 'x'), std::string(10, 'x') + "..."},
      // Each "\033" is four bytes: two fit in ten, the third would cross the limit.
      {std::string(50, '\x1b'), "\\033\\033..."},
      // U+202E is shown in twelve bytes, "\342\200\256", which do not fit after "abc".
      {"abc\u202Edef", "abc..."},
      // "\xc3\xa9" is two bytes: after the "x", four fit in ten and the fifth would not.
      {"x\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "x\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9..."},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(shown_value(text, 10), shown) << shown;
}

}  // namespace
}  // namespace vesk
