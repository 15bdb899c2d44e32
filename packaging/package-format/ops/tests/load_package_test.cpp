/*
 * Feeds load_package archives whose zpak.toml is wrong in one way each, and checks the exact
 * refusal. The cases are an unsupported format, a missing format field, a package id of 63 hex
 * digits, and a valid header with no signed-root blob beside it.
 */
#include "package_format/ops/load_package.hpp"

#include <gtest/gtest.h>

#include "package_format/testing/package_fixtures.hpp"

namespace vesk {
namespace {

using fixtures::tar_of;

TEST(LoadPackage, Refusals) {
  const std::string id_text = "zpak:" + std::string(64, 'a');
  const struct {
    Bytes archive;
    std::string message;
  } cases[] = {
      {tar_of({{"zpak.toml", "package_id = \"" + id_text + "\"\nformat = 2\n"}}),
       "unsupported zpak format 2; expected 1"},
      {tar_of({{"zpak.toml", "package_id = \"" + id_text + "\"\n"}}), "decode zpak.toml"},
      {tar_of({{"zpak.toml", "package_id = \"zpak:" + std::string(63, 'a') + "\"\nformat = 1\n"}}),
       "bad package id \"zpak:" + std::string(63, 'a') + "\": Hex(OddLength)"},
      {tar_of({{"zpak.toml", "package_id = \"" + id_text + "\"\nformat = 1\n"}}),
       "signed-root blob missing"},
  };
  for (const auto& c : cases) {
    auto r = load_package(c.archive);
    // The expected message is printed if a case unexpectedly loads.
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
}
}  // namespace
}  // namespace vesk
