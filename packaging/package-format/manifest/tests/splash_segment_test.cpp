/*
 * Checks parse_splash_segment, which splits "path[start:end]" into a path and an optional byte
 * range, and splash_segment_text, which writes a segment back. The tests list the accepted forms,
 * the error chosen for each malformed input, and a written form that reads back unchanged.
 */
#include "package_format/manifest/splash_segment.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Range = std::optional<std::pair<std::uint64_t, std::uint64_t>>;

struct SegmentCase {
  std::string text;
  std::string path;
  Range range;
};

// The range begins at the last "[", so "a[b[0:4]" keeps "a[b" as its path, and text with no "[" is
// all path. Bounds are decimal or 0x/0X hex with any number of leading zeros and an optional
// single plus before the digits, even after the hex prefix as in "0x+a" = 10; they reach 2^64 − 1,
// may be equal, and the path may be empty.
TEST(SplashSegment, ReadsPathsAndRanges) {
  const SegmentCase cases[] = {
      {"icons/a.png", "icons/a.png", std::nullopt},
      {"", "", std::nullopt},
      {"a]b:c", "a]b:c", std::nullopt},  // no "[" at all: the whole text is the path
      {"a.png[0:16]", "a.png", std::pair{0u, 16u}},
      {"a.png[0x10:0X20]", "a.png", std::pair{16u, 32u}},
      {"a.png[+1:+2]", "a.png", std::pair{1u, 2u}},
      {"a.png[0x+a:0xB]", "a.png", std::pair{10u, 11u}},
      {"a.png[0xaBc:0XFFFFFFFFFFFFFFFF]", "a.png", std::pair{0xabcu, 18446744073709551615u}},
      {"a.png[5:5]", "a.png", std::pair{5u, 5u}},
      {"a.png[0:4]tail", "a.png", std::pair{0u, 4u}},
      {"a[b[0:4]", "a[b", std::pair{0u, 4u}},
      {"[0:4]", "", std::pair{0u, 4u}},
      {"a[00000000000000000000000000001:18446744073709551615]", "a",
       std::pair{1u, 18446744073709551615u}},
  };
  for (const auto& c : cases) {
    auto r = parse_splash_segment(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().message();
    EXPECT_EQ(*r, (SplashSegment{c.path, c.range})) << c.text;
  }
}

struct SegmentFailure {
  std::string text;
  std::string message;
  std::string debug;
};

// An end below the start is EndBeforeStart with no text. A missing colon or closing bracket, a "]"
// before the "[", a second bracket group or a "[" with no range is Malformed with the whole input.
// The range splits at its first colon, so "1:2:3" fails on the bound "2:3"; a bound that is empty,
// only a sign, negative, spaced, a bare 0x, over 64 bits, a plus before 0x or holding non-digits
// is NotANumber with just that bound.
TEST(SplashSegment, RefusalsInOrder) {
  const SegmentFailure cases[] = {
      {"a.png[6:5]", "end < start", "EndBeforeStart"},
      {"a.png[12]",
       R"(malformed splash segment "a.png[12]" (expected `path[start:end]` or `path`))",
       R"(Malformed("a.png[12]"))"},
      {"a.png[0:4",
       R"(malformed splash segment "a.png[0:4" (expected `path[start:end]` or `path`))",
       R"(Malformed("a.png[0:4"))"},
      {"a]b[0:4]", R"(malformed splash segment "a]b[0:4]" (expected `path[start:end]` or `path`))",
       R"(Malformed("a]b[0:4]"))"},
      {"a.png[0:1][2:3]",
       R"(malformed splash segment "a.png[0:1][2:3]" (expected `path[start:end]` or `path`))",
       R"(Malformed("a.png[0:1][2:3]"))"},
      {"a[b", R"(malformed splash segment "a[b" (expected `path[start:end]` or `path`))",
       R"(Malformed("a[b"))"},
      {"a.png[1:2:3]", R"(not a number: "2:3")", R"(NotANumber("2:3"))"},
      {"a.png[:4]", R"(not a number: "")", R"(NotANumber(""))"},
      {"a.png[-1:2]", R"(not a number: "-1")", R"(NotANumber("-1"))"},
      {"a.png[ 1:2]", R"(not a number: " 1")", R"(NotANumber(" 1"))"},
      {"a.png[0x:4]", R"(not a number: "0x")", R"(NotANumber("0x"))"},
      {"a.png[0:18446744073709551616]", R"(not a number: "18446744073709551616")",
       R"(NotANumber("18446744073709551616"))"},
      {"a.png[0:0x10000000000000000]", R"(not a number: "0x10000000000000000")",
       R"(NotANumber("0x10000000000000000"))"},
      {"a.png[x:y]", R"(not a number: "x")", R"(NotANumber("x"))"},
      {"a.png[1:_2]", R"(not a number: "_2")", R"(NotANumber("_2"))"},
      {"a.png[+0x1:2]", R"(not a number: "+0x1")", R"(NotANumber("+0x1"))"},
      {"a.png[0x-1:2]", R"(not a number: "0x-1")", R"(NotANumber("0x-1"))"},
      {"a.png[+:2]", R"(not a number: "+")", R"(NotANumber("+"))"},
      {"a.png[0xg:2]", R"(not a number: "0xg")", R"(NotANumber("0xg"))"},
  };
  for (const auto& c : cases) {
    auto r = parse_splash_segment(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
    EXPECT_EQ(r.error().debug(), c.debug) << c.text;
  }
}

// Both bounds are written in lowercase 0x hex, zero as 0x0, and the path is written raw; a path
// containing "[" still reads back because parsing takes the last "[".
TEST(SplashSegment, EncodesRangesInLowercaseHex) {
  EXPECT_EQ(splash_segment_text({"a.png", std::pair{4096u, 8192u}}), "a.png[0x1000:0x2000]");
  EXPECT_EQ(splash_segment_text({"a.png", std::pair{0u, 0u}}), "a.png[0x0:0x0]");
  EXPECT_EQ(splash_segment_text({"b[", std::pair{171u, 18446744073709551615u}}),
            "b[[0xab:0xffffffffffffffff]");
  EXPECT_EQ(splash_segment_text({"plain.png", std::nullopt}), "plain.png");
  // What is written reads back as the same segment.
  SplashSegment segment{"x[y", std::pair{16u, 32u}};
  EXPECT_EQ(parse_splash_segment(splash_segment_text(segment)), segment);
}

}  // namespace
}  // namespace vesk
