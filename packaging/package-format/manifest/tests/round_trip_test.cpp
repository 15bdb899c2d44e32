/*
 * Checks that encoding and parsing undo each other. The first test encodes each fixture, parses
 * the text and encodes again, requiring both the record and the text to match; the second parses
 * loose hand-written TOML and looks for the canonical forms in the encoded output.
 */
#include <gtest/gtest.h>

#include "package_format/manifest/debug.hpp"
#include "package_format/manifest/encode.hpp"
#include "package_format/manifest/parse.hpp"
#include "package_format/testing/manifest_fixtures.hpp"

namespace vesk {
namespace {

// Encoding, reading back and encoding again gives the same manifest and the same text.
TEST(ManifestRoundTrip, EncodedManifestsReadBackUnchanged) {
  for (const auto& m :
       {fixtures::minimal_manifest(), fixtures::full_manifest(), fixtures::awkward_manifest()}) {
    auto text = encode_manifest(m).value();
    auto back = parse_manifest(text);
    // A parse failure ends the whole test here, printing the reader's error and the text it was
    // given.
    ASSERT_TRUE(back.has_value()) << manifest_toml_error_text(back.error()) << text;
    EXPECT_EQ(*back, m) << debug_manifest(*back);
    EXPECT_EQ(encode_manifest(*back).value(), text);
  }
}

// A manifest read from text re-encodes to a text that reads back to it.
TEST(ManifestRoundTrip, ReadManifestsEncodeStably) {
  // The input uses aliases and loose forms that encode differently: "x86-64-v2" becomes "v2",
  // "aarch64" becomes "armv8-a", bare severities gain "@1", service keys come out sorted with the
  // empty key first, the missing fs.read becomes an empty list, 4096 is written 0x1000, "0X10" is
  // lowercased, and "X:" under `uri_schemes` comes out as "x" under `schemes`.
  const std::string text =
      "[package]\nid = \"a\"\nversion = \"1.0.0\"\nkind = \"app\"\n"
      "isa = { x86_64 = \"x86-64-v2\", aarch64 = \"aarch64\" }\n"
      "[publisher]\nidentity = \"k\"\n"
      "[sandbox]\nnamespaces = []\nseccomp = \"\"\nlandlock = \"\"\nnet = { mode = \"off\" }\n"
      "fs = { write = [\"/w\"] }\n"
      "services = { b = \"optional\", a = \"required@7\", \"\" = \"required\" }\n"
      "[continuity]\nrequired = []\n"
      "[entrypoint]\nsplash-segments = [\"s[4096:8192]\", \"t[0X10:0x10]\", \"u\"]\n"
      "[providers]\nuri_schemes = [\"X:\"]\n";
  auto m = parse_manifest(text).value();
  auto encoded = encode_manifest(m).value();
  EXPECT_NE(encoded.find("x86_64 = \"v2\"\naarch64 = \"armv8-a\"\n"), std::string::npos);
  EXPECT_NE(encoded.find("[sandbox.fs]\nread = []\nwrite = [\"/w\"]\n"), std::string::npos);
  EXPECT_NE(encoded.find("[sandbox.services]\n\"\" = \"required@1\"\na = \"required@7\"\n"
                         "b = \"optional@1\"\n"),
            std::string::npos);
  EXPECT_NE(encoded.find("[continuity]\nrequired = []\n"), std::string::npos);
  EXPECT_NE(encoded.find("splash-segments = [\"s[0x1000:0x2000]\", \"t[0x10:0x10]\", \"u\"]\n"),
            std::string::npos);
  EXPECT_NE(encoded.find("schemes = [\"x\"]\n"), std::string::npos);
  EXPECT_EQ(parse_manifest(encoded).value(), m);
  // clone_manifest must give a record whose debug text equals the original's.
  EXPECT_EQ(debug_manifest(clone_manifest(m)), debug_manifest(m));
}

}  // namespace
}  // namespace vesk
