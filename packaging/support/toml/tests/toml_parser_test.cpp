// What the conformance cases do not check: document order, spans, how tables came to be,
// the byte-order mark, the depth cap, the duplicate messages and number limits.

#include "support/toml/parser.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vesk::toml {
namespace {

// Looks up a key in a value that must be a table, and reports the key name when it is missing.
const Value& at(const Value& v, std::string_view key) {
  const Entry* e = v.as_table()->find(key);
  EXPECT_NE(e, nullptr) << key;
  return e->value;
}

std::string_view text_of(std::string_view doc, std::optional<Span> span) {
  if (!span) return "<none>";
  return doc.substr(span->start, span->end - span->start);
}

// Keys keep the order of their first appearance, and "[a.x]" creates a before c. That gives b, a,
// c, arr even though "[ a ]" comes after "[c]".
TEST(TomlParser, KeepsDocumentOrderOriginsAndSpans) {
  const std::string doc =
      "b = 1\n"
      "[a.x]\n"
      "[c]\n"
      "[ a ]\n"
      "k.j = \"v\"\n"
      "[[arr]]\n"
      "[[arr]]\n"
      "t = { i = 1979-05-27T07:32:00Z }\n"
      "l = [ 1, 2 ]\n";
  auto root = parse(doc);
  ASSERT_TRUE(root.has_value()) << root.error().text();
  std::vector<std::string> keys;
  for (const auto& e : root->as_table()->entries()) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "c", "arr"}));
  EXPECT_EQ(root->as_table()->origin, TableOrigin::Root);
  EXPECT_EQ(root->span, (Span{0, 0}));

  const Value& a = at(*root, "a");
  EXPECT_EQ(a.as_table()->origin, TableOrigin::Header);  // implied first, then given
  // A header's span is the whole bracketed text, inner spaces included, while key_span covers only
  // the key.
  EXPECT_EQ(text_of(doc, a.span), "[ a ]");
  EXPECT_EQ(text_of(doc, root->as_table()->find("a")->key_span), "a");
  EXPECT_EQ(at(a, "x").as_table()->origin, TableOrigin::Header);
  EXPECT_EQ(text_of(doc, at(a, "x").span), "[a.x]");
  const Value& k = at(a, "k");
  EXPECT_EQ(k.as_table()->origin, TableOrigin::Dotted);
  // Tables made by dotted keys have no span, and neither does the array made by [[arr]]. Only its
  // elements carry the header spans.
  EXPECT_FALSE(k.span.has_value());
  EXPECT_EQ(text_of(doc, a.as_table()->find("k")->key_span), "k");
  EXPECT_EQ(text_of(doc, at(k, "j").span), "\"v\"");

  const Value& arr = at(*root, "arr");
  ASSERT_TRUE(arr.as_array() && arr.as_array()->of_tables);
  EXPECT_FALSE(arr.span.has_value());
  ASSERT_EQ(arr.as_array()->items.size(), 2u);
  const Value& second = arr.as_array()->items[1];
  EXPECT_EQ(second.as_table()->origin, TableOrigin::ArrayElement);
  EXPECT_EQ(text_of(doc, second.span), "[[arr]]");
  // The offset 40 is the byte length of the six lines before the second "[[arr]]": 6 + 6 + 4 + 6 +
  // 10 + 8.
  EXPECT_EQ(second.span->start, 40u);
  const Value& t = at(second, "t");
  EXPECT_EQ(t.as_table()->origin, TableOrigin::Inline);
  EXPECT_EQ(text_of(doc, t.span), "{ i = 1979-05-27T07:32:00Z }");
  const DateTime* dt = at(t, "i").as_datetime();
  ASSERT_NE(dt, nullptr);
  EXPECT_EQ(dt->kind, DateTime::Kind::OffsetDateTime);
  EXPECT_EQ(dt->text(), "1979-05-27T07:32:00Z");
  EXPECT_EQ(text_of(doc, at(second, "l").span), "[ 1, 2 ]");
  EXPECT_FALSE(at(second, "l").as_array()->of_tables);
}

TEST(TomlParser, ImpliedTablesStayImpliedUntilGiven) {
  auto root = parse("[a.b.c]\n");
  ASSERT_TRUE(root.has_value());
  // A table named only as a parent in a header stays Implicit and has no span.
  EXPECT_EQ(at(*root, "a").as_table()->origin, TableOrigin::Implicit);
  EXPECT_FALSE(at(*root, "a").span.has_value());
  // A header may open a table below one made by dotted keys.
  root = parse("a.b = 1\n[a.c]\nd = 2\n");
  ASSERT_TRUE(root.has_value()) << root.error().text();
  EXPECT_EQ(*at(at(at(*root, "a"), "c"), "d").as_integer(), 2);
}

TEST(TomlParser, SkipsOneByteOrderMarkAndCountsIt) {
  const std::string doc =
      "\xEF\xBB\xBF"
      "a = 1";
  auto root = parse(doc);
  ASSERT_TRUE(root.has_value());
  // The 3-byte BOM is skipped but still counted, so key a sits at bytes 3 to 4 and its value at 7
  // to 8.
  EXPECT_EQ(root->as_table()->find("a")->key_span, (Span{3, 4}));
  EXPECT_EQ(at(*root, "a").span, (Span{7, 8}));
  auto twice = parse(
      "\xEF\xBB\xBF\xEF\xBB\xBF"
      "a = 1");
  ASSERT_FALSE(twice.has_value());
  // Only one BOM is skipped. The second is refused where it stands, at bytes 3 to 6.
  EXPECT_EQ(twice.error().span, (std::pair<std::size_t, std::size_t>{3, 6}));
}

TEST(TomlParser, RefusalsWithTheirMessagesAndPlaces) {
  struct Case {
    std::string doc;
    std::string message;
    std::pair<std::size_t, std::size_t> span;
  };
  // The span points at the later definition: the repeated key, or the whole header when a header
  // redefines the name, as "[[a]]" at bytes 7 to 12 does. Every error keeps the raw document and
  // an empty key path.
  const Case cases[] = {
      {"a = 1\na = 2", "duplicate key `a` in document root", {6, 7}},
      {"[\"a.b\".c]\nx = 1\nx = 2", "duplicate key `x` in table `\"a.b\".c`", {16, 17}},
      {"[t]\nk.j = 1\nk.j = 2", "duplicate key `j` in table `t.k`", {14, 15}},
      {"a = []\n[[a]]", "duplicate key `a` in document root", {7, 12}},
      {"[[a]]\n[a]", "duplicate key `a` in document root", {6, 9}},
      {"a = { b = 1, b = 2 }", "duplicate key `b`", {13, 14}},
      // Headers never pass through values, and dotted keys never reopen a table that a
      // header made or implied.
      {"a = 1\n[a.b]", "duplicate key `a` in document root", {6, 11}},
      {"a = { b = 1 }\n[a.c]", "duplicate key `a` in document root", {14, 19}},
      {"[a.b.c]\n[a]\nb.d = 1", "duplicate key `b` in table `a`", {12, 13}},
      {"[a]\nb.c = 1\n[a.b]", "duplicate key `b` in table `a`", {12, 17}},
      {"a = \"s\"\na.b = 1",
       "dotted key `a.b` attempted to extend non-table type (string)",
       {8, 9}},
      {"a = { b = 1 }\na.c = 1",
       "dotted key `a.c` attempted to extend non-table type (inline table)",
       {14, 15}},
      {"a = 9223372036854775808", "integer out of range", {4, 23}},
      {"a = -9223372036854775809", "integer out of range", {4, 24}},
      {"a = 0x1_0000_0000_0000_0000", "integer out of range", {4, 27}},
      {"a = 0x8000000000000000", "integer out of range", {4, 22}},
      {"a = 1e400", "float out of range", {4, 9}},
      {"a = \xFF", "invalid UTF-8", {4, 5}},
  };
  for (const auto& c : cases) {
    auto r = parse(c.doc);
    ASSERT_FALSE(r.has_value()) << c.doc;
    EXPECT_EQ(r.error().message, c.message) << c.doc;
    EXPECT_EQ(r.error().span, c.span) << c.doc;
    EXPECT_EQ(r.error().raw, c.doc);
    EXPECT_TRUE(r.error().keys.empty());
  }
}

TEST(TomlParser, NumberLimits) {
  auto root = parse(
      "max = 9223372036854775807\nmin = -9223372036854775808\nhex = 0x7fff_ffff_ffff_ffff\n"
      "tiny = 1e-400\nneg = -0.0\n");
  ASSERT_TRUE(root.has_value()) << root.error().text();
  EXPECT_EQ(*at(*root, "max").as_integer(), INT64_MAX);
  EXPECT_EQ(*at(*root, "min").as_integer(), INT64_MIN);
  EXPECT_EQ(*at(*root, "hex").as_integer(), INT64_MAX);
  // Underflow rounds to 0.0 and is accepted, while the overflow of 1e400 is refused.
  EXPECT_EQ(*at(*root, "tiny").as_float(), 0.0);
  // -0.0 keeps its sign bit, which an == comparison with 0.0 would not show.
  EXPECT_TRUE(std::signbit(*at(*root, "neg").as_float()));
}

TEST(TomlParser, CapsNesting) {
  auto nested = [](std::size_t n, std::string_view open, std::string_view close) {
    std::string s = "a = ";
    for (std::size_t i = 0; i < n; ++i) s += open;
    s += "1";
    for (std::size_t i = 0; i < n; ++i) s += close;
    return s;
  };
  // Fifty levels of arrays or of inline tables are accepted.
  EXPECT_TRUE(parse(nested(50, "[", "]")).has_value());
  EXPECT_TRUE(parse(nested(50, "{b=", "}")).has_value());
  // Very deep nesting is refused with a message instead of exhausting the stack. The mixed form
  // counts both kinds, with 5000 repeats making 10000 levels.
  for (const auto& doc :
       {nested(100000, "[", "]"), nested(100000, "{b=", "}"), nested(5000, "[{b=", "}]")}) {
    auto r = parse(doc);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "nesting too deep");
  }
  std::string header = "[a";
  std::string dotted = "a";
  // A header or dotted key with 1001 segments is refused in the same way, as is one inside an
  // inline table.
  for (int i = 0; i < 1000; ++i) header += ".a", dotted += ".a";
  for (const auto& doc : {header + "]", dotted + " = 1", "x = {" + dotted + " = 1}"}) {
    auto r = parse(doc);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "nesting too deep");
  }
}

}  // namespace
}  // namespace vesk::toml
