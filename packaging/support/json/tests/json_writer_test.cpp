/*
 * Checks the writer's compact and pretty layouts, top-level scalars, string escaping, key order,
 * and that its output decodes back through the Reader.
 */
#include "support/json/writer.hpp"

#include <gtest/gtest.h>

#include "support/json/reader.hpp"

namespace vesk::json {
namespace {

// Holds both 64-bit extremes, empty containers, and an object whose keys "z" then "a" show that
// insertion order is kept.
Value sample() {
  Value inner = Value::object();
  inner.add("z", Value::null()).add("a", Value::boolean(false));
  Value list = Value::array();
  // INT64_MIN is written as -9223372036854775807 - 1 because the literal 9223372036854775808 does
  // not fit a signed 64-bit type.
  list.push(Value::unsigned_integer(18446744073709551615u))
      .push(Value::signed_integer(-9223372036854775807 - 1))
      .push(Value::array())
      .push(Value::object())
      .push(std::move(inner));
  Value root = Value::object();
  root.add("name", Value::string("vesk"))
      .add("list", std::move(list))
      .add("empty", Value::string(""))
      .add("yes", Value::boolean(true));
  return root;
}

TEST(JsonWriter, CompactForm) {
  EXPECT_EQ(to_compact(sample()),
            R"({"name":"vesk","list":[18446744073709551615,-9223372036854775808,[],{},)"
            R"({"z":null,"a":false}],"empty":"","yes":true})");
}

TEST(JsonWriter, PrettyFormIndentsByTwoSpaces) {
  EXPECT_EQ(to_pretty(sample()),
            "{\n"
            "  \"name\": \"vesk\",\n"
            "  \"list\": [\n"
            "    18446744073709551615,\n"
            "    -9223372036854775808,\n"
            "    [],\n"
            "    {},\n"
            "    {\n"
            "      \"z\": null,\n"
            "      \"a\": false\n"
            "    }\n"
            "  ],\n"
            "  \"empty\": \"\",\n"
            "  \"yes\": true\n"
            "}");
}

TEST(JsonWriter, ScalarsAndEmptyContainersAtTopLevel) {
  // Scalars and empty containers print identically in both forms, with no newline.
  const std::pair<Value, std::string> cases[] = {
      {Value::null(), "null"}, {Value::unsigned_integer(0), "0"}, {Value::array(), "[]"},
      {Value::object(), "{}"}, {Value::string("x"), "\"x\""},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(to_pretty(value), text);
    EXPECT_EQ(to_compact(value), text);
  }
}

TEST(JsonWriter, StringEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain / text", R"("plain / text")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\""},
      {"\xc3\xa9\xf0\x9f\x98\x80", "\"\xc3\xa9\xf0\x9f\x98\x80\""},  // UTF-8 stays as it is
      // ... but for the controls that would drive a terminal the JSON is printed on: C1
      // (CSI, NEL) and the bidirectional ones.
      {"v\xc2\x9b\xc2\x85", R"("v\u009b\u0085")"},
      {"rlo\u202E lri\u2066 pdi\u2069 alm\u061C rlm\u200F",
       R"("rlo\u202e lri\u2066 pdi\u2069 alm\u061c rlm\u200f")"},
      {"a\xff"
       "b\xe2\x82",
       "\"a\xef\xbf\xbd"
       "b\xef\xbf\xbd\""},  // invalid bytes replaced
  };
  for (const auto& [text, literal] : cases) {
    EXPECT_EQ(to_compact(Value::string(text)), literal);
  }
}

TEST(JsonWriter, KeysAreEscapedAndKeepInsertionOrder) {
  Value v = Value::object();
  v.add("b\n", Value::null()).add("a", Value::null());
  EXPECT_EQ(to_compact(v), R"({"b\n":null,"a":null})");
}

TEST(JsonWriter, OutputReadsBackThroughTheReader) {
  std::string all_bytes;
  // Every ASCII byte from 0x01 to 0x7F, plus C1 and bidirectional controls appended after.
  for (int c = 1; c < 0x80; ++c) all_bytes.push_back(static_cast<char>(c));
  // The escaped terminal controls are the same JSON value as the characters themselves.
  all_bytes += "\xc2\x80\xc2\x9f\u061C\u200E\u202E\u2069";
  Value v = Value::array();
  v.push(Value::string(all_bytes));
  // Both forms must decode back to the exact input bytes.
  for (const auto& text : {to_compact(v), to_pretty(v)}) {
    Reader r(text);
    ASSERT_TRUE(r.begin_array());
    ASSERT_TRUE(r.next_element().value());
    EXPECT_EQ(r.read_string().value(), all_bytes);
    EXPECT_FALSE(r.next_element().value());
    EXPECT_TRUE(r.finish());
  }
}

}  // namespace
}  // namespace vesk::json
