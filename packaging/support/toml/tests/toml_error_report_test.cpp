// The source line of a positioned report: cut around the place when it is long, with its
// control characters escaped, the caret under the place either way.

#include <gtest/gtest.h>

#include <string>

#include "support/toml/error.hpp"
#include "support/toml/parser.hpp"

namespace vesk::toml {
namespace {

// Builds a report with message m, the whole raw text, no key path and a byte span [start, end),
// and returns the rendered text.
std::string report(std::string raw, std::size_t start, std::size_t end, std::string m = "m") {
  return TomlError{std::move(m), std::move(raw), {}, std::pair{start, end}}.text();
}

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

struct Case {
  std::string name;
  std::string raw;
  std::size_t start, end;
  std::string printed;
};

// The shown window runs to 200 bytes. At byte 300, "cut on both sides" keeps 100 bytes before the
// place and 100 from it, with "..." at both ends. The caret indent is 1 + 3 + 100 = 104.
TEST(TomlErrorReport, LongLinesShowTheirPartAroundThePlace) {
  const std::string x300(300, 'x');
  // Each € is three bytes, so byte 150 is character 50 and column 51. The window keeps 66 whole
  // characters, which is 198 bytes, and puts 33 of them before the place, giving a caret indent of
  // 1 + 3 + 33 = 37.
  const std::string euros = repeat("\u20ac", 100);  // 300 bytes, three a character
  const Case cases[] = {
      {"a line of the limit is shown whole", std::string(199, 'a') + "@", 199, 200,
       "TOML parse error at line 1, column 200\n  |\n1 | " + std::string(199, 'a') + "@\n  |" +
           std::string(200, ' ') + "^\nm\n"},
      {"cut on both sides", x300 + "@" + x300, 300, 301,
       "TOML parse error at line 1, column 301\n  |\n1 | ..." + std::string(100, 'x') + "@" +
           std::string(99, 'x') + "...\n  |" + std::string(104, ' ') + "^\nm\n"},
      {"cut after a place near the start", "ab@" + x300, 2, 3,
       "TOML parse error at line 1, column 3\n  |\n1 | ab@" + std::string(197, 'x') +
           "...\n  |   ^\nm\n"},
      {"cut before the end of the text", "k\n" + x300, 302, 302,
       "TOML parse error at line 2, column 301\n  |\n2 | ..." + std::string(200, 'x') + "\n  |" +
           std::string(204, ' ') + "^\nm\n"},
      {"carets end at the cut", x300 + x300, 300, 600,
       "TOML parse error at line 1, column 301\n  |\n1 | ..." + std::string(200, 'x') + "...\n  |" +
           std::string(104, ' ') + std::string(100, '^') + "\nm\n"},
      {"no character is split", euros, 150, 153,
       "TOML parse error at line 1, column 51\n  |\n1 | ..." + repeat("\u20ac", 66) + "...\n  |" +
           std::string(37, ' ') + "^^^\nm\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(report(c.raw, c.start, c.end), c.printed) << c.name;
}

TEST(TomlErrorReport, ControlCharactersAreEscapedAndTheCaretFollows) {
  // Escaped bytes widen the line, and the caret indent counts the escaped text. Two ESC bytes give
  // 1 + 4 + 4 + 4 + 1 = 14 spaces before the caret under y. The three bytes of U+202E give 12
  // shown characters but count as one column, so y is column 7 with an indent of 18.
  const Case cases[] = {
      {"at the escape",
       "a\x1b"
       "b = 1",
       1, 2, "TOML parse error at line 1, column 2\n  |\n1 | a\\033b = 1\n  |  ^\nm\n"},
      {"after escapes", "x = \x1b\x1b y", 7, 8,
       "TOML parse error at line 1, column 8\n  |\n1 | x = \\033\\033 y\n  |              ^\nm\n"},
      {"after a bidirectional control", "x = \u202E y", 8, 9,
       "TOML parse error at line 1, column 7\n  |\n1 | x = \\342\\200\\256 y\n  |" +
           std::string(18, ' ') + "^\nm\n"},
      {"a tab stays", "\tk = @", 5, 6,
       "TOML parse error at line 1, column 6\n  |\n1 | \tk = @\n  |      ^\nm\n"},
      {"so does the CR of a CRLF line end", "a = @\r\nb", 4, 5,
       "TOML parse error at line 1, column 5\n  |\n1 | a = @\r\n  |     ^\nm\n"},
      {"a CR inside the line does not", "a\rb = @\n", 6, 7,
       "TOML parse error at line 1, column 7\n  |\n1 | a\\rb = @\n  |        ^\nm\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(report(c.raw, c.start, c.end), c.printed) << c.name;
  // The message text is escaped too, so a clear-screen sequence in it is printed as \033[2J.
  EXPECT_EQ(report("k = 1", 0, 1, "unknown variant `\x1b[2J`"),
            "TOML parse error at line 1, column 1\n  |\n1 | k = 1\n  | ^\n"
            "unknown variant `\\033[2J`\n");
  // The key path after "in" is escaped in the same way: the BEL byte 0x07 shows as \a.
  EXPECT_EQ((TomlError{"duplicate key `\n`", std::nullopt, {"a\x07"}, std::nullopt}).text(),
            "duplicate key `\\n`\nin `a\\a`\n");
}

// What the parser refuses is shown the same way: a comment that drives the terminal, and
// one huge line.
TEST(TomlErrorReport, ParserRefusalsOfHostileText) {
  // The ESC inside a comment is refused at column 3, and the report prints it escaped instead of
  // sending it to the terminal.
  auto escape = parse("# \x1b[31mred\n");
  ASSERT_FALSE(escape.has_value());
  EXPECT_EQ(escape.error().text(),
            "TOML parse error at line 1, column 3\n  |\n1 | # \\033[31mred\n  |   ^\n"
            "invalid character in comment\n");

  // Appended to the "#" rather than joined to it with +: inlined here, libstdc++ 12's +
  // makes g++ 12 warn of an overlapping copy that cannot happen (-Wrestrict).
  auto nul = parse(std::string("#").append(1 << 20, '\0'));
  // The document is one line of 2^20 NUL bytes, and the report shows only "#" followed by 199
  // escaped NULs, cut at 200 bytes.
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().text(), "TOML parse error at line 1, column 2\n  |\n1 | #" +
                                    repeat("\\000", 199) +
                                    "...\n  |  ^\ninvalid character in comment\n");
}

// A key that a message quotes is the document's own: a huge one is cut, as the line is.
TEST(TomlErrorReport, HugeKeysInTheMessageAreCut) {
  // The 100000-byte key is quoted in messages as its first 200 bytes followed by "...".
  const std::string key(100'000, 'k');
  const std::string shown = std::string(200, 'k') + "...";
  const std::pair<std::string, std::string> cases[] = {
      {key + " = 1\n" + key + " = 2\n", "duplicate key `" + shown + "` in document root"},
      {"[" + key + "]\na = 1\na = 2\n", "duplicate key `a` in table `" + shown + "`"},
      {key + " = 1\n" + key + ".b = 2\n", "dotted key `" + std::string(200, 'k') +
                                              "...` attempted to extend non-table type (integer)"},
  };
  for (const auto& [text, message] : cases) {
    auto parsed = parse(text);
    ASSERT_FALSE(parsed.has_value()) << message;
    EXPECT_EQ(parsed.error().message, message);
    // Even with a source line of over 100000 bytes, the whole rendered report stays under 1000
    // bytes.
    EXPECT_LT(parsed.error().text().size(), 1000u) << message;
  }
  // The path segments are joined and then cut, so the ".b" after the huge key is not shown.
  EXPECT_EQ((TomlError{"m", std::nullopt, {key, "b"}, std::nullopt}).text(),
            "m\nin `" + shown + "`\n");
}

}  // namespace
}  // namespace vesk::toml
