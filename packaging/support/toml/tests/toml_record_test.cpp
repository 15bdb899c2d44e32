// The typed-mapping rules, shown on a small record family of the test's own: every message
// and every placing rule, checked on whole documents against the exact printed error.

#include "support/toml/record.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>

namespace vesk::toml {
namespace {

// Three enumerations read through spelling tables; Mode has a single spelling, so its failure
// message uses the one-name form "expected `only`".
enum class Color { Red, Green, Blue };
enum class Size { Small, Large };
enum class Mode { Only };

// Two spellings map to Color::Red, so "crimson" reads as Red; a failure's expected list names
// every text in table order, both spellings of Red included: `red`, `crimson`, `green`, `blue`.
constexpr Spelling<Color> kColors[] = {
    {"red", Color::Red}, {"crimson", Color::Red}, {"green", Color::Green}, {"blue", Color::Blue}};
// Any array of {text, value} serves as a spelling table.
struct SizeSpelling {
  std::string_view text;
  Size value;
};
// Built from the test's own struct instead of Spelling, showing that read_enum takes any array
// whose elements have text and value members; its two entries give the "`small` or `large`" form
// of the expected list.
constexpr std::array kSizes{SizeSpelling{"small", Size::Small}, SizeSpelling{"large", Size::Large}};
constexpr Spelling<Mode> kModes[] = {{"only", Mode::Only}};

// The element reader of the sizes map; besides a plain string it accepts the one-key table form
// such as { small = {} }, as ReadsBothFormsWithDefaults shows.
ReadResult<Size> read_size(const Value& v) {
  return read_enum(v, kSizes);
}

// A reader with a check of its own after the kind is known: its failure has no place.
ReadResult<std::string> read_code(const Value& v) {
  // A value of any other kind fails here with read_string's own placed message, so the check below
  // runs only on text that was read.
  auto text = read_string(v);
  // The error carries no place; the caller attaches one: the value's span when the reader ran
  // under a key, the whole array's span when it ran on an array element, as the "bad code" cases
  // show.
  if (text && text->starts_with("bad")) return std::unexpected(unplaced("bad code " + *text));
  return text;
}

// Three fields, so the array form of Part expects 3 elements, and the order of fields in read_part
// fixes each element's position.
struct Part {
  std::string name;
  std::string code;
  std::string note;
};

// Only name and code are required; note has no default, so when it is absent it keeps the empty
// string the struct starts with.
ReadResult<Part> read_part(const Value& v) {
  return Record<Part>("Part",
                      {
                          field("name", &Part::name).required(),
                          field("code", &Part::code, read_code).required(),
                          field("note", &Part::note),
                      })
      .read(v);
}

// Ten fields, hence "expected struct Widget with 10 elements"; their order in read_widget gives
// the array positions: id 0, label 1, note 2, version 3, color 4, budget 5, and so on.
struct Widget {
  std::string id;
  // Absent leaves nullopt, while an empty string given in the array form stays present as "".
  std::optional<std::string> label;
  std::optional<std::string> note;
  std::string version;
  // Required in read_widget, so a read that succeeds has taken color from the document, not from
  // this initializer.
  Color color = Color::Red;
  // Integers from 0 to 4294967295 are read; -1 and 4294967296 fail as invalid values, a float,
  // string or boolean fails as the wrong type, and when absent it takes the default 100.
  std::uint32_t budget = 0;
  // Read under "schemes" or either alias; two spellings in one table fail as duplicate field
  // `schemes`, whichever of them comes first.
  std::vector<std::string> schemes;
  std::vector<Part> parts;
  // A std::map, so entries come out sorted by key whatever their order in the document.
  std::map<std::string, Size> sizes;
  // Each element goes through read_code, so a failed check on an element is placed at the whole
  // codes array.
  std::vector<std::string> codes;
};

// The first required field missing sets the length in the array-form message: ["w"] lacks version
// at position 3, giving "invalid length 3"; [] lacks id, giving 0; four elements lack color,
// giving 4.
ReadResult<Widget> read_widget(const Value& v) {
  return Record<Widget>(
             "Widget",
             {
                 field("id", &Widget::id).required(),
                 field("label", &Widget::label),
                 field("note", &Widget::note),
                 field("version", &Widget::version).required(),
                 field("color", &Widget::color, enum_of(kColors)).required(),
                 field("budget", &Widget::budget).default_(100),
                 field("schemes", &Widget::schemes).alias("uri-schemes").alias("uri_schemes"),
                 field("parts", &Widget::parts, list_of(read_part)),
                 field("sizes", &Widget::sizes, map_of(read_size)),
                 field("codes", &Widget::codes, list_of(read_code)),
             })
      .read(v);
}

// Root record of the test documents: the widget table is required and mode is optional.
struct Doc {
  Widget widget;
  // Stays nullopt when the document has no mode key.
  std::optional<Mode> mode;
};

ReadResult<Doc> read_doc_root(const Value& v) {
  return Record<Doc>("Doc",
                     {
                         field("widget", &Doc::widget, read_widget).required(),
                         field("mode", &Doc::mode, enum_of(kModes)),
                     })
      .read(v);
}

// Parses the text and hands the root value to read_doc_root; a failure keeps the whole text in
// raw, from which text() prints the line and its carets.
ReadResult<Doc> read_doc(std::string_view text) {
  return read_document(text, read_doc_root);
}

// One case: the input document and the exact text() of the error it must give.
struct Failure {
  std::string document;
  std::string printed;
};

TEST(TomlRecord, PrintedFailures) {
  const std::string ok_widget = "[widget]\nid = \"w\"\nversion = \"1\"\ncolor = ";
  // Each message is "TOML parse error at line L, column C", the source line between gutter bars
  // with carets under the span, then the message; the gutter widens with the digits of the line
  // number.
  const Failure cases[] = {
      // Nothing at all: the root's first required key, at line 1, column 1.
      {"", "TOML parse error at line 1, column 1\n  |\n1 | \n  | ^\nmissing field `widget`\n"},
      // A header on line 10 lacking a key: two-digit line number, carets under the header.
      {"#1\n#2\n#3\n#4\n#5\n#6\n#7\n#8\n#9\n[widget]\nid = \"w\"\ncolor = \"red\"\n",
       "TOML parse error at line 10, column 1\n   |\n10 | [widget]\n   | ^^^^^^^^\n"
       "missing field `version`\n"},
      // A bad value is reported before missing keys.
      {"[widget]\ncolor = \"Red\"\n",
       "TOML parse error at line 2, column 9\n  |\n2 | color = \"Red\"\n  |         ^^^^^\n"
       "unknown variant `Red`, expected one of `red`, `crimson`, `green`, `blue`\n"},
      {"widget = \"text\"",
       "TOML parse error at line 1, column 10\n  |\n1 | widget = \"text\"\n  |          ^^^^^^\n"
       "invalid type: string \"text\", expected struct Widget\n"},
      {"widget = 5\n",
       "TOML parse error at line 1, column 10\n  |\n1 | widget = 5\n  |          ^\n"
       "invalid type: integer `5`, expected struct Widget\n"},
      // Short array forms count the position of the first required field missing.
      {"widget = []",
       "TOML parse error at line 1, column 10\n  |\n1 | widget = []\n  |          ^^\n"
       "invalid length 0, expected struct Widget with 10 elements\n"},
      {"widget = [\"w\"]",
       "TOML parse error at line 1, column 10\n  |\n1 | widget = [\"w\"]\n  |          ^^^^^\n"
       "invalid length 3, expected struct Widget with 10 elements\n"},
      {"widget = [\"w\", \"l\", \"n\", \"1\"]",
       "TOML parse error at line 1, column 10\n  |\n1 | widget = [\"w\", \"l\", \"n\", \"1\"]\n"
       "  |          ^^^^^^^^^^^^^^^^^^^^\ninvalid length 4, expected struct Widget with 10 "
       "elements\n"},
      // An element of the array form is placed itself.
      {"widget = [\"w\", 7]",
       "TOML parse error at line 1, column 16\n  |\n1 | widget = [\"w\", 7]\n  |                ^\n"
       "invalid type: integer `7`, expected a string\n"},
      // Dotted keys only: the table has no text of its own, so its key is marked.
      {"widget.id = \"w\"\n",
       "TOML parse error at line 1, column 1\n  |\n1 | widget.id = \"w\"\n  | ^^^^^^\n"
       "missing field `version`\n"},
      // A date-time reads as a table holding none of the keys.
      {"widget = 1979-05-27",
       "TOML parse error at line 1, column 10\n  |\n1 | widget = 1979-05-27\n  |          "
       "^^^^^^^^^^\n"
       "missing field `id`\n"},
      // Two spellings of one field.
      {"[widget]\nschemes = []\nuri-schemes = []\n",
       "TOML parse error at line 1, column 1\n  |\n1 | [widget]\n  | ^^^^^^^^\n"
       "duplicate field `schemes`\n"},
      {"widget = { uri_schemes = [], schemes = [] }",
       "TOML parse error at line 1, column 10\n  |\n1 | widget = { uri_schemes = [], schemes = [] "
       "}\n"
       "  |          ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\nduplicate field `schemes`\n"},
      // Numbers out of range and values of the wrong kind.
      {ok_widget + "\"red\"\nbudget = 4294967296\n",
       "TOML parse error at line 5, column 10\n  |\n5 | budget = 4294967296\n  |          "
       "^^^^^^^^^^\n"
       "invalid value: integer `4294967296`, expected u32\n"},
      {ok_widget + "\"red\"\nbudget = -1\n",
       "TOML parse error at line 5, column 10\n  |\n5 | budget = -1\n  |          ^^\n"
       "invalid value: integer `-1`, expected u32\n"},
      {ok_widget + "\"red\"\nbudget = 100.0\n",
       "TOML parse error at line 5, column 10\n  |\n5 | budget = 100.0\n  |          ^^^^^\n"
       "invalid type: floating point `100.0`, expected u32\n"},
      {ok_widget + "\"red\"\nbudget = \"100\"\n",
       "TOML parse error at line 5, column 10\n  |\n5 | budget = \"100\"\n  |          ^^^^^\n"
       "invalid type: string \"100\", expected u32\n"},
      {ok_widget + "\"red\"\nbudget = true\n",
       "TOML parse error at line 5, column 10\n  |\n5 | budget = true\n  |          ^^^^\n"
       "invalid type: boolean `true`, expected u32\n"},
      {"[widget]\nid = 1e300\n",
       "TOML parse error at line 2, column 6\n  |\n2 | id = 1e300\n  |      ^^^^^\n"
       "invalid type: floating point `1" +
           std::string(300, '0') + ".0`, expected a string\n"},
      {"[widget]\nschemes = \"x\\ty\"\n",
       "TOML parse error at line 2, column 11\n  |\n2 | schemes = \"x\\ty\"\n  |           ^^^^^^\n"
       "invalid type: string \"x\\ty\", expected a sequence\n"},
      {"[widget]\nschemes = { a = 1 }\n",
       "TOML parse error at line 2, column 11\n  |\n2 | schemes = { a = 1 }\n  |           "
       "^^^^^^^^^\n"
       "invalid type: map, expected a sequence\n"},
      {"[widget]\nschemes = 07:32:00\n",
       "TOML parse error at line 2, column 11\n  |\n2 | schemes = 07:32:00\n  |           "
       "^^^^^^^^\n"
       "invalid type: map, expected a sequence\n"},
      {"[widget]\nschemes = [\"a\", [\"b\"]]\n",
       "TOML parse error at line 2, column 17\n  |\n2 | schemes = [\"a\", [\"b\"]]\n"
       "  |                 ^^^^^\ninvalid type: sequence, expected a string\n"},
      {"[widget]\nsizes = []\n",
       "TOML parse error at line 2, column 9\n  |\n2 | sizes = []\n  |         ^^\n"
       "invalid type: sequence, expected a map\n"},
      // Enumerations: the expected-list forms and the one-key table form.
      {"mode = \"many\"\n",
       "TOML parse error at line 1, column 8\n  |\n1 | mode = \"many\"\n  |        ^^^^^^\n"
       "unknown variant `many`, expected `only`\n"},
      {"[widget]\nsizes = { a = \"small\", b = \"huge\" }\n",
       "TOML parse error at line 2, column 28\n  |\n2 | sizes = { a = \"small\", b = \"huge\" }\n"
       "  |                            ^^^^^^\nunknown variant `huge`, expected `small` or "
       "`large`\n"},
      {ok_widget + "{ teal = {} }\n",
       "TOML parse error at line 4, column 11\n  |\n4 | color = { teal = {} }\n  |           ^^^^\n"
       "unknown variant `teal`, expected one of `red`, `crimson`, `green`, `blue`\n"},
      {ok_widget + "{ red = 1 }\n",
       "TOML parse error at line 4, column 17\n  |\n4 | color = { red = 1 }\n  |                 "
       "^\n"
       "expected table, found integer\n"},
      {ok_widget + "{ red = 1979-05-27T07:32:00Z }\n",
       "TOML parse error at line 4, column 17\n  |\n4 | color = { red = 1979-05-27T07:32:00Z }\n"
       "  |                 ^^^^^^^^^^^^^^^^^^^^\nexpected table, found datetime\n"},
      {ok_widget + "{ red = [0] }\n",
       "TOML parse error at line 4, column 17\n  |\n4 | color = { red = [0] }\n  |                 "
       "^^^\n"
       "expected empty array\n"},
      {ok_widget + "{ red = { x = 0 } }\n",
       "TOML parse error at line 4, column 17\n  |\n4 | color = { red = { x = 0 } }\n"
       "  |                 ^^^^^^^^^\nexpected empty table\n"},
      {"[widget]\nid = \"w\"\nversion = \"1\"\n[widget.color.red]\nx = 0\n",
       "TOML parse error at line 4, column 1\n  |\n4 | [widget.color.red]\n  | ^^^^^^^^^^^^^^^^^^\n"
       "expected empty table\n"},
      {ok_widget + "{}\n",
       "TOML parse error at line 4, column 9\n  |\n4 | color = {}\n  |         ^^\n"
       "wanted exactly 1 element, found 0 elements\n"},
      {ok_widget + "{ red = {}, blue = {} }\n",
       "TOML parse error at line 4, column 9\n  |\n4 | color = { red = {}, blue = {} }\n"
       "  |         ^^^^^^^^^^^^^^^^^^^^^^^\nwanted exactly 1 element, more than 1 element\n"},
      // A table made by dotted keys has no text: its key is marked.
      {"[widget]\ncolor.red = {}\ncolor.blue = {}\n",
       "TOML parse error at line 2, column 1\n  |\n2 | color.red = {}\n  | ^^^^^\n"
       "wanted exactly 1 element, more than 1 element\n"},
      {ok_widget + "[\"red\"]\n",
       "TOML parse error at line 4, column 9\n  |\n4 | color = [\"red\"]\n  |         ^^^^^^^\n"
       "wanted string or table\n"},
      {ok_widget + "1979-05-27\n",
       "TOML parse error at line 4, column 9\n  |\n4 | color = 1979-05-27\n  |         ^^^^^^^^^^\n"
       "wanted string or table\n"},
      // Records in a list: an array-of-tables element points at its own header.
      {ok_widget + "\"red\"\n[[widget.parts]]\nname = \"a\"\ncode = \"c\"\n[[widget.parts]]\nname "
                   "= \"b\"\n",
       "TOML parse error at line 8, column 1\n  |\n8 | [[widget.parts]]\n  | ^^^^^^^^^^^^^^^^\n"
       "missing field `code`\n"},
      {ok_widget + "\"red\"\nparts = [[\"a\"]]\n",
       "TOML parse error at line 5, column 10\n  |\n5 | parts = [[\"a\"]]\n  |          ^^^^^\n"
       "invalid length 1, expected struct Part with 3 elements\n"},
      // A check after reading: under a key it points at the value, in an array at the array.
      {ok_widget + "\"red\"\n[[widget.parts]]\nname = \"a\"\ncode = \"bad1\"\n",
       "TOML parse error at line 7, column 8\n  |\n7 | code = \"bad1\"\n  |        ^^^^^^\n"
       "bad code bad1\n"},
      {ok_widget + "\"red\"\ncodes = [\"ok\", \"bad2\"]\n",
       "TOML parse error at line 5, column 9\n  |\n5 | codes = [\"ok\", \"bad2\"]\n"
       "  |         ^^^^^^^^^^^^^^\nbad code bad2\n"},
      {ok_widget + "\"red\"\nparts = [[\"a\", \"bad3\"]]\n",
       "TOML parse error at line 5, column 10\n  |\n5 | parts = [[\"a\", \"bad3\"]]\n"
       "  |          ^^^^^^^^^^^^^\nbad code bad3\n"},
      // Columns count characters; the byte-order mark counts as one.
      {"\xEF\xBB\xBFwidget = 5",
       "TOML parse error at line 1, column 11\n  |\n1 | \xEF\xBB\xBFwidget = 5\n  |           ^\n"
       "invalid type: integer `5`, expected struct Widget\n"},
      {"# \xC3\xA9t\xC3\xA9\nwidget = { id = \"\xC3\xA9\", version = 2 }\n",
       "TOML parse error at line 2, column 32\n  |\n2 | widget = { id = \"\xC3\xA9\", version = 2 "
       "}\n"
       "  |                                ^\ninvalid type: integer `2`, expected a string\n"},
      // Parser errors come through with their own messages and places.
      {"widget = {}\nwidget = 1\n",
       "TOML parse error at line 2, column 1\n  |\n2 | widget = 1\n  | ^^^^^^\n"
       "duplicate key `widget` in document root\n"},
      {"[widget]\nid = 1\nid = 2\n",
       "TOML parse error at line 3, column 1\n  |\n3 | id = 2\n  | ^^\n"
       "duplicate key `id` in table `widget`\n"},
      {"widget = { id = 1, id = 2 }",
       "TOML parse error at line 1, column 20\n  |\n1 | widget = { id = 1, id = 2 }\n  |           "
       "         ^^\n"
       "duplicate key `id`\n"},
      {"[widget]\nid = 1\nid.x = 2\n",
       "TOML parse error at line 3, column 1\n  |\n3 | id.x = 2\n  | ^^\n"
       "dotted key `id.x` attempted to extend non-table type (integer)\n"},
      {"[widget]\n[widget]\n",
       "TOML parse error at line 2, column 1\n  |\n2 | [widget]\n  | ^^^^^^^^\n"
       "duplicate key `widget` in document root\n"},
      // At the very end: the last byte's line, one column past it.
      {"widget = ",
       "TOML parse error at line 1, column 10\n  |\n1 | widget = \n  |          ^\n"
       "unexpected end of input, expected a value\n"},
      {"widget =\n",
       "TOML parse error at line 1, column 9\n  |\n1 | widget =\n  |         ^\n"
       "invalid character, expected a value\n"},
  };
  for (const auto& c : cases) {
    auto doc = read_doc(c.document);
    // ASSERT ends the test at the first document that reads, since error() may be taken only from
    // a failed result.
    ASSERT_FALSE(doc.has_value()) << c.document;
    EXPECT_EQ(doc.error().text(), c.printed) << c.document;
    // The error holds the whole document unchanged, not just the failing line.
    EXPECT_EQ(doc.error().raw, c.document);
  }
}

// Keys name the path of table keys down to the failure; array positions add nothing, so the bad
// element inside parts = [["a", 1]] gives just widget and parts.
TEST(TomlRecord, KeyPathsPutOuterKeysFirstAndSkipArrayPositions) {
  auto doc =
      read_doc("[widget]\nid = \"w\"\nversion = \"1\"\ncolor = \"red\"\nparts = [[\"a\", 1]]\n");
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().keys, (std::vector<std::string>{"widget", "parts"}));
  doc = read_doc("[widget.sizes]\nbig = \"huge\"\n");
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().keys, (std::vector<std::string>{"widget", "sizes", "big"}));
  // A half-open byte range: "[widget.sizes]\n" is 15 bytes and "big = " 6 more, so the quoted
  // "huge" starts at 21 and its 6 bytes end at 27.
  EXPECT_EQ(doc.error().span, (std::pair<std::size_t, std::size_t>{21, 27}));
}

TEST(TomlRecord, ReadsBothFormsWithDefaults) {
  // Table form: an unknown key is ignored whatever it holds, color.crimson = {} is the one-key
  // table form made by a dotted key, uri-schemes is an alias, and { only = [] } shows an empty
  // array accepted as well as an empty table.
  auto doc = read_doc(
      "mode = { only = [] }\n"
      "[widget]\n"
      "unknown = { deep = [1, \"mixed\", { x = 1979-05-27 }] }\n"
      "id = \"w\"\nversion = \"1.0\"\ncolor.crimson = {}\n"
      "uri-schemes = [\"https\"]\n"
      "sizes = { z = \"large\", a = { small = {} } }\n"
      "[[widget.parts]]\nname = \"p\"\ncode = \"c\"\n");
  ASSERT_TRUE(doc.has_value()) << doc.error().text();
  const Widget& w = doc->widget;
  EXPECT_EQ(w.id, "w");
  EXPECT_FALSE(w.label.has_value());
  // Read as "crimson", stored as Red.
  EXPECT_EQ(w.color, Color::Red);
  // budget is absent, so the default applies.
  EXPECT_EQ(w.budget, 100u);
  EXPECT_EQ(w.schemes, (std::vector<std::string>{"https"}));
  ASSERT_EQ(w.parts.size(), 1u);
  EXPECT_EQ(w.parts[0].note, "");
  // Written z first, stored in key order.
  EXPECT_EQ(w.sizes, (std::map<std::string, Size>{{"a", Size::Small}, {"z", Size::Large}}));
  EXPECT_EQ(doc->mode, Mode::Only);

  // Array form: an empty label stays present; elements past the last field are skipped.
  doc = read_doc(
      "widget = [\"w\", \"\", \"n\", \"1\", \"green\", 4294967295, [], [], {}, [], \"extra\", {}]");
  ASSERT_TRUE(doc.has_value()) << doc.error().text();
  EXPECT_EQ(doc->widget.label, "");
  EXPECT_EQ(doc->widget.color, Color::Green);
  // Position 5 holds 4294967295, the largest value a u32 takes.
  EXPECT_EQ(doc->widget.budget, 4294967295u);
  // No mode key in this document, so nullopt.
  EXPECT_FALSE(doc->mode.has_value());

  // Five elements end right after color, the last required field, so the array is long enough and
  // budget, at position 5, takes its default.
  doc = read_doc("widget = [\"w\", \"l\", \"n\", \"1\", \"blue\"]");
  ASSERT_TRUE(doc.has_value()) << doc.error().text();
  EXPECT_EQ(doc->widget.budget, 100u);
}

// A record with no required field: a time value reads as a table with no keys, so the read
// succeeds and note takes its default.
TEST(TomlRecord, DateTimeAsRecordWithoutRequiredFieldsTakesDefaults) {
  auto part = Record<Part>("Part", {field("note", &Part::note).default_("none")});
  // parse gives the bare value tree; the record is then applied directly to the value stored under
  // p.
  auto root = parse("p = 07:32:00");
  ASSERT_TRUE(root.has_value());
  auto r = part.read(root->as_table()->find("p")->value);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->note, "none");
}

// Each name is put in backquotes: one stands alone, two are joined by "or", three or more follow
// "one of" separated by commas.
TEST(TomlRecord, ExpectedLists) {
  const std::string_view one[] = {"a"}, two[] = {"a", "b"}, three[] = {"a", "b", "c"};
  EXPECT_EQ(expected_list(one), "`a`");
  EXPECT_EQ(expected_list(two), "`a` or `b`");
  EXPECT_EQ(expected_list(three), "one of `a`, `b`, `c`");
}

TEST(TomlRecord, FloatsInDecimal) {
  // float_text writes plain decimals without an exponent and with a fractional part: 1e21 gets 22
  // digits and ".0", 1.5e-7 its leading zeros, and 5e-324 has 323 zeros after the point; -0.0
  // keeps its sign.
  const std::pair<double, std::string> cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {123.456, "123.456"},
      {1.5e-7, "0.00000015"},
      {1e21, "1000000000000000000000.0"},
      {HUGE_VAL, "inf"},
      {-HUGE_VAL, "-inf"},
      {std::nan(""), "NaN"},
      {5e-324, "0." + std::string(323, '0') + "5"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(float_text(value), text);
}

TEST(TomlError, PrintsWithoutPlace) {
  // Fields are message, raw text, key path and span, in that order; with no raw text the message
  // is printed alone, followed by "in" and the keys joined with dots when there are any.
  TomlError e{"missing field `id`", std::nullopt, {"package", "isa"}, std::nullopt};
  EXPECT_EQ(e.text(), "missing field `id`\nin `package.isa`\n");
  e.keys.clear();
  EXPECT_EQ(e.text(), "missing field `id`\n");
  // A span without the text cannot be shown either.
  e.span = std::pair<std::size_t, std::size_t>{0, 1};
  EXPECT_EQ(e.text(), "missing field `id`\n");
}

TEST(TomlError, SpansAreClampedToTheText) {
  TomlError e{"m", std::string("ab\ncd"), {}, std::pair<std::size_t, std::size_t>{4, 99}};
  EXPECT_EQ(e.text(), "TOML parse error at line 2, column 2\n  |\n2 | cd\n  |  ^\nm\n");
  e.span = std::pair<std::size_t, std::size_t>{50, 60};
  EXPECT_EQ(e.text(), "TOML parse error at line 2, column 3\n  |\n2 | cd\n  |   ^\nm\n");
  e.raw = "ab\n";
  EXPECT_EQ(e.text(), "TOML parse error at line 1, column 4\n  |\n1 | ab\n  |    ^\nm\n");
  // A span across a line end is cut at the end of its first line.
  e.raw = "ab\ncd";
  e.span = std::pair<std::size_t, std::size_t>{1, 5};
  EXPECT_EQ(e.text(), "TOML parse error at line 1, column 2\n  |\n1 | ab\n  |  ^\nm\n");
}

// debug() shows every field: message and raw quoted with escapes, raw as Some(...) or None, keys
// as a quoted list, span as Some(start..end) or None.
TEST(TomlError, DiagnosticForm) {
  TomlError e{
      "bad \"x\"", std::string("a\n"), {"p", "q"}, std::pair<std::size_t, std::size_t>{0, 1}};
  EXPECT_EQ(e.debug(),
            "TomlError { message: \"bad \\\"x\\\"\", raw: Some(\"a\\n\"), keys: [\"p\", \"q\"], "
            "span: Some(0..1) }");
  EXPECT_EQ((TomlError{"m", std::nullopt, {}, std::nullopt}).debug(),
            "TomlError { message: \"m\", raw: None, keys: [], span: None }");
}

}  // namespace
}  // namespace vesk::toml
