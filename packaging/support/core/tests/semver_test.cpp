/*
 * Tests parse_semver on accepted versions, compared field by field with SemverVersion, and on
 * refused ones through the text of SemverError::message.
 */
#include "support/core/semver.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using namespace std::string_literals;

TEST(Semver, AcceptsWholeVersions) {
  // A missing suffix compares as an empty string.
  EXPECT_EQ(parse_semver("1.0.0"), (SemverVersion{1, 0, 0, "", ""}));
  EXPECT_EQ(parse_semver("1.0.0-rc.1"), (SemverVersion{1, 0, 0, "rc.1", ""}));
  EXPECT_EQ(parse_semver("1.0.0+build.007"), (SemverVersion{1, 0, 0, "", "build.007"}));
  // Pre-release "0" is a single zero and "0x--" is not numeric, so neither counts as a leading
  // zero. Build metadata accepts "-" alone and "00".
  EXPECT_EQ(parse_semver("0.10.200-0.a-b.0x--+Z.-.00"),
            (SemverVersion{0, 10, 200, "0.a-b.0x--", "Z.-.00"}));
  // Both numbers are the largest u64 value, the most that number accepts.
  EXPECT_EQ(parse_semver("18446744073709551615.0.18446744073709551615"),
            (SemverVersion{18446744073709551615u, 0, 18446744073709551615u, "", ""}));
  EXPECT_TRUE(parse_semver("1.2.3-rc.1+b").has_value());
  EXPECT_TRUE(parse_semver("1.2.3-18446744073709551616999").has_value());  // no limit here
}

struct SemverFailure {
  std::string text;
  std::string message;
};

// When a dot is missing, the error names the number before it: "1.0" ends while parsing the minor
// number, and "1-0.0" has '-' after the major number.
TEST(Semver, RefusalsAndTheirMessages) {
  // The s suffix keeps the NUL byte in "1.0.0\0". The é after the build metadata is quoted as one
  // decoded character, and twenty nines overflow the minor number.
  const SemverFailure cases[] = {
      {"", "empty string, expected a semver version"},
      {"1", "unexpected end of input while parsing major version number"},
      {"1.", "unexpected end of input while parsing minor version number"},
      {"1.0", "unexpected end of input while parsing minor version number"},
      {"1.0.", "unexpected end of input while parsing patch version number"},
      {"v1.0.0", "unexpected character 'v' while parsing major version number"},
      {" 1.0.0", "unexpected character ' ' while parsing major version number"},
      {"+1.0.0", "unexpected character '+' while parsing major version number"},
      {"1..0", "unexpected character '.' while parsing minor version number"},
      {"1.0.x", "unexpected character 'x' while parsing patch version number"},
      {"1-0.0", "unexpected character '-' after major version number"},
      {"1.0-0", "unexpected character '-' after minor version number"},
      {"1.0.0 ", "unexpected character ' ' after patch version number"},
      {"1.0.0.0", "unexpected character '.' after patch version number"},
      {"1.0.0\0"s, "unexpected character '\\0' after patch version number"},
      {"1.0.0-a!", "unexpected character '!' after pre-release identifier"},
      {"1.0.0-a+b+c", "unexpected character '+' after build metadata"},
      {"1.0.0+b\xC3\xA9", "unexpected character '\xC3\xA9' after build metadata"},
      {"01.0.0", "invalid leading zero in major version number"},
      {"1.00.0", "invalid leading zero in minor version number"},
      {"1.0.01", "invalid leading zero in patch version number"},
      {"1.0.0-01", "invalid leading zero in pre-release identifier"},
      {"1.0.0-rc.00", "invalid leading zero in pre-release identifier"},
      {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
      {"1.99999999999999999999.0", "value of minor version number exceeds u64::MAX"},
      {"1.0.18446744073709551616", "value of patch version number exceeds u64::MAX"},
      {"1.0.0-", "empty identifier segment in pre-release identifier"},
      {"1.0.0-a..b", "empty identifier segment in pre-release identifier"},
      {"1.0.0-a.", "empty identifier segment in pre-release identifier"},
      {"1.0.0-+b", "empty identifier segment in pre-release identifier"},
      {"1.0.0+", "empty identifier segment in build metadata"},
      {"1.0.0+a.", "empty identifier segment in build metadata"},
  };
  // ASSERT stops the loop on any accepted text, because r.error() may only be read on a failure.
  for (const auto& c : cases) {
    auto r = parse_semver(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace vesk
