/*
 * Tests the exact text encode_bundle_manifest writes. It checks key order, a blank line before
 * each [[files]] table, and that signature keys appear only when set. It also checks an inline
 * empty array for no files, refusal of numbers past TOML's signed 64-bit range, and one-line
 * escaping of strings.
 */
#include <gtest/gtest.h>

#include "runtime_bundle/bundle/bundle_manifest_writer.hpp"

namespace vesk {
namespace {

const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');
const std::string kRoot(64, 'c');

// A fixed unsigned manifest that each test copies and changes.
BundleManifest two_file_manifest() {
  BundleManifest m;
  m.version = "1.2";
  m.arch = "x86_64";
  m.root_hash = kRoot;
  m.files = {{"etc/ld.so.cache", kHashA, 10}, {"lib/lib64/libc.so.6", kHashB, 2000}};
  m.produced_at = 42;
  return m;
}

TEST(BundleManifestWriter, UnsignedLayout) {
  auto text = encode_bundle_manifest(two_file_manifest());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "version = \"1.2\"\n"
            "arch = \"x86_64\"\n"
            "root_hash = \"" +
                kRoot +
                "\"\n"
                "produced_at = 42\n"
                "\n"
                "[[files]]\n"
                "path = \"etc/ld.so.cache\"\n"
                "hash = \"" +
                kHashA +
                "\"\n"
                "size = 10\n"
                "\n"
                "[[files]]\n"
                "path = \"lib/lib64/libc.so.6\"\n"
                "hash = \"" +
                kHashB +
                "\"\n"
                "size = 2000\n");
}

TEST(BundleManifestWriter, SignatureFieldsFollowProducedAtEachOnlyWhenPresent) {
  struct Case {
    std::optional<std::string> publisher;
    std::optional<std::string> signature;
    std::string tail;
  };
  // Every case sets at least one signature field. Each tail shows the order publisher_hex then
  // signature_hex, right after produced_at, and ends with the blank line before the first table.
  const Case cases[] = {
      {"ab", "cd", "produced_at = 42\npublisher_hex = \"ab\"\nsignature_hex = \"cd\"\n\n"},
      {"ab", std::nullopt, "produced_at = 42\npublisher_hex = \"ab\"\n\n"},
      {std::nullopt, "cd", "produced_at = 42\nsignature_hex = \"cd\"\n\n"},
  };
  for (const auto& c : cases) {
    auto m = two_file_manifest();
    m.publisher_hex = c.publisher;
    m.signature_hex = c.signature;
    auto text = encode_bundle_manifest(m);
    ASSERT_TRUE(text.has_value());
    // Everything before the first [[files]] is the header whose tail is checked.
    auto header_end = text->find("[[files]]");
    std::string header = text->substr(0, header_end);
    EXPECT_TRUE(header.ends_with(c.tail)) << header;
  }
}

TEST(BundleManifestWriter, EmptyFileListIsAnInlineArrayBeforeProducedAt) {
  auto m = two_file_manifest();
  m.files.clear();
  auto text = encode_bundle_manifest(m);
  ASSERT_TRUE(text.has_value());
  // With no files, "files = []" is written before produced_at, and no blank line or table follows.
  EXPECT_EQ(*text, "version = \"1.2\"\narch = \"x86_64\"\nroot_hash = \"" + kRoot +
                       "\"\nfiles = []\nproduced_at = 42\n");
}

TEST(BundleManifestWriter, NumbersBeyondTomlIntegersAreRefused) {
  auto at_limit = two_file_manifest();
  // TOML integers are signed 64-bit, so 2^63-1 is still written as a plain number.
  at_limit.produced_at = 9223372036854775807u;
  at_limit.files[0].size = 9223372036854775807u;
  auto text = encode_bundle_manifest(at_limit);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("produced_at = 9223372036854775807\n"), std::string::npos);

  auto late = two_file_manifest();
  // 2^63 for produced_at and 2^64-1 for a size both lie past that range. Either way the whole
  // encode fails, with a message under the manifest-parse kind.
  late.produced_at = 9223372036854775808u;
  auto big = two_file_manifest();
  big.files[1].size = 18446744073709551615u;
  for (const auto& m : {late, big}) {
    auto r = encode_bundle_manifest(m);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "bundle.toml parse error: out-of-range value for u64 type");
  }
}

TEST(BundleManifestWriter, TextsThatNeedEscapesStayOneLine) {
  auto m = two_file_manifest();
  m.version = "a\"b\\c\td\ne\x01\x7f";
  auto text = encode_bundle_manifest(m);
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(text->starts_with("version = \"a\\\"b\\\\c\\td\\ne\\u0001\\u007F\"\narch = "));
}

}  // namespace
}  // namespace vesk
