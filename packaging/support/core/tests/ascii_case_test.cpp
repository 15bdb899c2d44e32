/*
 * Checks that ascii_lowercase changes only A to Z, and that equal_ignoring_ascii_case also
 * requires equal lengths.
 */
#include "support/core/ascii_case.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(AsciiCase, FoldsOnlyTheAsciiLetters) {
  EXPECT_EQ(ascii_lowercase("HTTPS://Host-1.Example"), "https://host-1.example");
  // The bytes of non-ASCII letters and everything around the alphabet stay.
  EXPECT_EQ(ascii_lowercase("\xc3\x89@[`{"), "\xc3\x89@[`{");
}

TEST(AsciiCase, ComparesWithoutCaseButWithLength) {
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"FILE", "file", true},     {"Location:", "location:", true},
      {"ABCdef", "abcDEF", true}, {"file", "files", false},
      {"@", "`", false},          {"\xc3\x89", "\xc3\xa9", false},
  };
  // '@' and '`' differ only in the case bit, and É and é differ in a non-ASCII byte, so neither
  // pair may match.
  for (const auto& c : cases) EXPECT_EQ(equal_ignoring_ascii_case(c.a, c.b), c.equal) << c.a;
}

}  // namespace
}  // namespace vesk
