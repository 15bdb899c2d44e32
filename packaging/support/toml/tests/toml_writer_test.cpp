/*
 * Checks how write_document turns a WriteTable tree into TOML text: the plain values of a table
 * come before its subtables, each group in the order it was added, and arrays of tables print as
 * [[...]] sections. Keys that are not bare get quotes, and strings are escaped as basic strings.
 * Text that is not valid UTF-8 gives a WriteError in place of a document.
 */
#include "support/toml/writer.hpp"

#include <gtest/gtest.h>

namespace vesk::toml {
namespace {

using namespace std::string_literals;

TEST(TomlWriter, WritesValuesBeforeSectionsInOrder) {
  WriteTable inner;
  inner.add_string("z", "last").add_integer("n", -5);
  WriteTable empty;
  WriteTable first;
  first.add_string("a", "1");
  WriteTable second;
  second.add_strings("list", {"x", "y"}).add_table("deep", WriteTable().add_integer("d", 7));
  WriteTable only_sections;
  only_sections.add_table("child", WriteTable().add_string("c", "v"));

  WriteTable root;
  // Sections and values are added interleaved; in the output the values come first, and an empty
  // add_tables or add_strings prints as an empty array among them.
  root.add_table("inner", inner)
      .add_table("empty", empty)
      .add_string("top", "t")
      .add_tables("items", {first, second})
      .add_tables("none", {})
      .add_table("parent", only_sections)
      .add_strings("no_items", {});

  // inner keeps z before n, so keys are not sorted; empty prints only its header; parent has no
  // values, so only [parent.child] appears; the second [[items]] element's subtable follows it as
  // [items.deep].
  EXPECT_EQ(write_document(root).value(),
            "top = \"t\"\n"
            "none = []\n"
            "no_items = []\n"
            "\n"
            "[inner]\n"
            "z = \"last\"\n"
            "n = -5\n"
            "\n"
            "[empty]\n"
            "\n"
            "[[items]]\n"
            "a = \"1\"\n"
            "\n"
            "[[items]]\n"
            "list = [\"x\", \"y\"]\n"
            "\n"
            "[items.deep]\n"
            "d = 7\n"
            "\n"
            "[parent.child]\n"
            "c = \"v\"\n");
}

TEST(TomlWriter, EmptyDocument) {
  EXPECT_EQ(write_document(WriteTable()).value(), "");
}

TEST(TomlWriter, EscapesWhatABasicStringCannotHold) {
  EXPECT_EQ(quote_string("plain"), "\"plain\"");
  EXPECT_EQ(quote_string("q\"b\\"), R"("q\"b\\")");
  EXPECT_EQ(quote_string("\b\t\n\f\r"), R"("\b\t\n\f\r")");
  EXPECT_EQ(quote_string("\0\x01\x1f\x7f"s), R"("\u0000\u0001\u001F\u007F")");
  EXPECT_EQ(quote_string("'''\"\"\""), R"("'''\"\"\"")");
  EXPECT_EQ(quote_string("caf\xC3\xA9 \xF0\x9F\x93\xA6"), "\"caf\xC3\xA9 \xF0\x9F\x93\xA6\"");
}

TEST(TomlWriter, QuotesKeysThatAreNotBare) {
  // A key of ASCII letters, digits, '-' and '_' stays bare; an empty key, a dot, a space or a
  // non-ASCII byte brings quotes, with the same escapes as strings.
  EXPECT_EQ(format_key("bare-Key_09"), "bare-Key_09");
  EXPECT_EQ(format_key(""), "\"\"");
  EXPECT_EQ(format_key("a.b"), "\"a.b\"");
  EXPECT_EQ(format_key("with space"), "\"with space\"");
  EXPECT_EQ(format_key("\xC3\xBC"), "\"\xC3\xBC\"");
  EXPECT_EQ(format_key("q\"\n"), R"("q\"\n")");

  WriteTable root;
  root.add_table("a.b", WriteTable().add_table("", WriteTable().add_string("k k", "v")));
  // Each part of a header path is formatted on its own, then the parts are joined with dots.
  EXPECT_EQ(write_document(root).value(), "[\"a.b\".\"\"]\n\"k k\" = \"v\"\n");
}

TEST(TomlWriter, RefusesTextThatIsNotUtf8) {
  WriteTable bad_value;
  bad_value.add_string("k", "\xFF");
  // The check reaches nested tables and array elements, and its message tells a bad string from a
  // bad key.
  EXPECT_EQ(write_document(bad_value).error(), WriteError{"string is not valid UTF-8"});
  WriteTable bad_element;
  bad_element.add_table("t", WriteTable().add_strings("k", {"ok", "\xC3"}));
  EXPECT_EQ(write_document(bad_element).error().message, "string is not valid UTF-8");
  WriteTable bad_key;
  bad_key.add_table("\xE2\x80", WriteTable());
  EXPECT_EQ(write_document(bad_key).error().message, "key is not valid UTF-8");
  EXPECT_EQ(WriteError{"a\"b"}.debug(), R"(WriteError { message: "a\"b" })");
}

}  // namespace
}  // namespace vesk::toml
