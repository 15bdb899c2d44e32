/*
 * Checks the Reader's error texts and positions, its nesting cap, escape and 64-bit number
 * decoding, and what `describe_value` says with and without `reveal`.
 */
#include "support/json/reader.hpp"

#include <gtest/gtest.h>

namespace vesk::json {
namespace {

// Reads any document to the end, the way a record reader would walk it.
JsonResult<void> walk(std::string_view text) {
  // Skips one whole value, then requires the end of the text.
  Reader r(text);
  if (auto v = r.skip_value(); !v) return v;
  return r.finish();
}

TEST(JsonReader, SyntaxErrorsWithPlace) {
  // Columns count the offending byte as read, so "[1 2]" reports column 4 at the `2`, and an empty
  // text reports column 0.
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{\"a\": 1,}", "trailing comma at line 1 column 9"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1: 2}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\": 1 \"b\": 2}", "expected `,` or `}` at line 1 column 9"},
      {"[\"a\n\"]",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[01]", "invalid number at line 1 column 3"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul!", "expected ident at line 1 column 4"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
  };
  for (const auto& [text, message] : cases) {
    auto r = walk(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), message) << text;
  }
}

TEST(JsonReader, NestingIsCapped) {
  // Exactly kMaxDepth nested arrays are accepted.
  std::string deep(Reader::kMaxDepth, '[');
  deep += std::string(Reader::kMaxDepth, ']');
  EXPECT_TRUE(walk(deep));
  // The reader stops at the cap long before the end of the text, so the message is the limit and
  // not an EOF error.
  std::string deeper(100000, '[');
  auto r = walk(deeper);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message == "recursion limit exceeded");
}

TEST(JsonReader, StringsAndNumbers) {
  // Covers every escape form including a surrogate pair, both 64-bit limits, an exponent, and
  // UINT64_MAX + 1, which must come back as Float.
  Reader r(
      R"(["a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00", 18446744073709551615, -9223372036854775808, 1.5e3, 18446744073709551616])");
  ASSERT_TRUE(r.begin_array());
  ASSERT_TRUE(r.next_element().value());
  EXPECT_EQ(r.read_string().value(), "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
  ASSERT_TRUE(r.next_element().value());
  auto max = r.read_number().value();
  EXPECT_EQ(max.type, Number::Type::Unsigned);
  EXPECT_EQ(max.unsigned_value, UINT64_MAX);
  ASSERT_TRUE(r.next_element().value());
  EXPECT_EQ(r.read_number().value().negative_value, INT64_MIN);
  ASSERT_TRUE(r.next_element().value());
  EXPECT_EQ(r.read_number().value().float_value, 1500.0);
  ASSERT_TRUE(r.next_element().value());
  EXPECT_EQ(r.read_number().value().type, Number::Type::Float);
  EXPECT_FALSE(r.next_element().value());
  EXPECT_TRUE(r.finish());
}

TEST(JsonReader, DescribesWhatWasFound) {
  // The default reveals content: strings are shown quoted with their escapes, numbers in
  // backticks.
  const std::pair<std::string, std::string> cases[] = {
      {"\"x\\ny\"", "string \"x\\ny\""}, {"5", "integer `5`"},       {"-5", "integer `-5`"},
      {"1.5", "floating point `1.5`"},   {"true", "boolean `true`"}, {"null", "null"},
      {"[1, [2]]", "sequence"},          {"{\"a\": {}}", "map"},
  };
  for (const auto& [text, description] : cases) {
    Reader r(text);
    EXPECT_EQ(r.describe_value().value(), description) << text;
  }
  // With `reveal` false only the kind is named.
  Reader hidden("\"secret\"");
  EXPECT_EQ(hidden.describe_value(false).value(), "string");
}

}  // namespace
}  // namespace vesk::json
