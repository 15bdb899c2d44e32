/*
 * Tests decode_bundle_manifest, the bundle.toml reader. It covers round trips through
 * encode_bundle_manifest, omitted and unknown keys, the two shapes of a files element, and the
 * exact schema messages for bad input. head() writes the three required top-level keys, so each
 * case adds only the text it tests. The last test checks the full located report text() renders
 * around a failing value.
 */
#include <gtest/gtest.h>

#include "runtime_bundle/bundle/bundle_manifest_reader.hpp"
#include "runtime_bundle/bundle/bundle_manifest_writer.hpp"

namespace vesk {
namespace {

const std::string kHash(64, 'a');
const std::string kRoot(64, 'c');

// Returns the required version, arch and root_hash lines, then extra. A key in extra lands in the
// document root unless a table header precedes it.
std::string head(std::string_view extra = "") {
  return "version = \"1.2\"\narch = \"x86_64\"\nroot_hash = \"" + kRoot + "\"\n" +
         std::string(extra);
}

// A path with a quote and a backslash checks escaping. The size 9223372036854775807 (2^63-1) is
// the largest the writer accepts.
BundleManifest sample(bool with_signature) {
  BundleManifest m;
  m.version = "1.2";
  m.arch = "aarch64";
  m.root_hash = kRoot;
  m.files = {{"etc/ld.so.cache", kHash, 3},
             {"lib/a \"quoted\" \\ name", kHash, 9223372036854775807u}};
  m.produced_at = 1700000000;
  if (with_signature) {
    m.publisher_hex = std::string(64, 'b');
    m.signature_hex = std::string(128, 'd');
  }
  return m;
}

TEST(BundleManifestReader, ReadsBackWhatTheWriterWrote) {
  auto empty = sample(false);
  empty.files.clear();
  // The empty-list manifest is written as an inline "files = []", so the reader must accept that
  // form as well as [[files]] tables.
  for (const auto& m : {sample(false), sample(true), empty}) {
    auto text = encode_bundle_manifest(m);
    ASSERT_TRUE(text.has_value());
    auto back = decode_bundle_manifest(*text);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, m);
  }
}

TEST(BundleManifestReader, OptionalFieldsAndTolerance) {
  auto minimal = decode_bundle_manifest(head());
  ASSERT_TRUE(minimal.has_value());
  EXPECT_TRUE(minimal->files.empty());
  // An omitted produced_at reads as 0, and omitted signature fields as absent.
  EXPECT_EQ(minimal->produced_at, 0u);
  EXPECT_FALSE(minimal->publisher_hex || minimal->signature_hex);

  // A leading UTF-8 byte order mark is skipped, giving the same manifest.
  auto with_bom = decode_bundle_manifest("\xEF\xBB\xBF" + head());
  ASSERT_TRUE(with_bom.has_value());
  EXPECT_EQ(*with_bom, *minimal);

  // Unknown keys, including mode inside a files table, are accepted and dropped. An empty
  // publisher_hex stays present as "", not absent.
  auto extras =
      decode_bundle_manifest(head("comment = { any = [1, 2] }\npublisher_hex = \"\"\n"
                                  "[[files]]\npath = \"lib/x\"\nhash = \"h\"\nsize = 1\n"
                                  "mode = 420\n"));
  ASSERT_TRUE(extras.has_value()) << extras.error().text();
  EXPECT_EQ(extras->publisher_hex, "");
  ASSERT_EQ(extras->files.size(), 1u);
  EXPECT_EQ(extras->files[0], (BundleFile{"lib/x", "h", 1}));
}

TEST(BundleManifestReader, FileElementsAsArraysOrInlineTables) {
  // A positional array gives path, hash and size in that order, and its fourth element is ignored.
  // An inline table names the same three keys.
  auto r = decode_bundle_manifest(head("files = [[\"lib/x\", \"" + kHash +
                                       "\", 10, true], {path = \"lib/y\", hash = \"h\", "
                                       "size = 2}]\n"));
  ASSERT_TRUE(r.has_value()) << r.error().text();
  ASSERT_EQ(r->files.size(), 2u);
  EXPECT_EQ(r->files[0], (BundleFile{"lib/x", kHash, 10}));
  EXPECT_EQ(r->files[1], (BundleFile{"lib/y", "h", 2}));
}

TEST(BundleManifestReader, SchemaMessages) {
  // Expected messages are exact. A negative number is an invalid value, but a string where a
  // number belongs is an invalid type. A positional element with 2 items fails on its length. A
  // second version key is rejected as a duplicate in the document root.
  const std::pair<std::string, std::string> cases[] = {
      {"arch = \"x\"\n", "missing field `version`"},
      {"version = \"1\"\n", "missing field `arch`"},
      {"version = \"1\"\narch = \"x\"\n", "missing field `root_hash`"},
      {"version = 1\narch = \"x\"\nroot_hash = \"r\"\n",
       "invalid type: integer `1`, expected a string"},
      {head("produced_at = -1\n"), "invalid value: integer `-1`, expected u64"},
      {head("produced_at = \"now\"\n"), "invalid type: string \"now\", expected u64"},
      {head("files = \"x\"\n"), "invalid type: string \"x\", expected a sequence"},
      {head("files = [1]\n"), "invalid type: integer `1`, expected struct BundleFile"},
      {head("files = [[\"lib/x\", \"h\"]]\n"),
       "invalid length 2, expected struct BundleFile with 3 elements"},
      {head("[[files]]\npath = \"lib/x\"\n"), "missing field `hash`"},
      {head("[[files]]\npath = \"lib/x\"\nhash = \"h\"\nsize = -5\n"),
       "invalid value: integer `-5`, expected u64"},
      {head("version = \"2\"\n"), "duplicate key `version` in document root"},
  };
  for (const auto& [text, message] : cases) {
    auto r = decode_bundle_manifest(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().message, message) << text;
  }
}

TEST(BundleManifestReader, ReportPointsAtTheValue) {
  auto r = decode_bundle_manifest(head("produced_at = -1\n"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(),
            "TOML parse error at line 4, column 15\n"
            "  |\n"
            "4 | produced_at = -1\n"
            "  |               ^^\n"
            "invalid value: integer `-1`, expected u64\n");
}

}  // namespace
}  // namespace vesk
