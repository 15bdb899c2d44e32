/*
 * Checks that ManifestTomlError wraps an encode or a decode failure and prints a prefixed message,
 * a debug form naming the variant, and that same message through operator<<.
 */
#include "package_format/manifest/toml_error.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace vesk {
namespace {

TEST(ManifestTomlError, EncodeFailure) {
  auto error = ManifestTomlError::from_encode(toml::WriteError{"splash-segment path is not UTF-8"});
  EXPECT_EQ(manifest_toml_error_text(error),
            "TOML encode failed: splash-segment path is not UTF-8");
  EXPECT_EQ(debug_manifest_toml_error(error),
            R"(Encode(WriteError { message: "splash-segment path is not UTF-8" }))");
  std::ostringstream out;
  out << error;
  EXPECT_EQ(out.str(), manifest_toml_error_text(error));
}

TEST(ManifestTomlError, DecodeFailureCarriesTheReadersPrintedForms) {
  // The expectations are built from the inner error's own text() and debug(), so this test does
  // not depend on how the TOML reader formats them.
  toml::TomlError inner{"missing field `package`", std::string(""), {}, std::pair{0u, 0u}};
  auto error = ManifestTomlError::from_toml(inner);
  EXPECT_EQ(error.kind, ManifestTomlError::Kind::Toml);
  EXPECT_EQ(error.toml, inner);
  EXPECT_EQ(manifest_toml_error_text(error), "TOML decode failed: " + inner.text());
  EXPECT_EQ(debug_manifest_toml_error(error), "Toml(" + inner.debug() + ")");
}

}  // namespace
}  // namespace vesk
