/*
 * Tests the normalising of entrypoint paths, case by case. Only a leading run of "./" is dropped
 * and backslashes are turned into slashes, while "..", absolute paths, doubled slashes and inner
 * "." stay as given. It also tests when `entrypoint_path` gives a path and when it gives nothing.
 */
#include "package_format/entrypoint_path.hpp"

#include <gtest/gtest.h>

#include "manifest_fixtures.hpp"

namespace vesk {
namespace {

TEST(EntrypointPath, NormalisesOnlyLeadingDotSlashAndBackslashes) {
  const std::pair<std::string, std::string> cases[] = {
      {"bin/app", "bin/app"},
      {"./bin/app", "bin/app"},
      {"././bin/app", "bin/app"},
      {"././", ""},
      {".\\bin\\app", "./bin/app"},  // the prefix is dropped before backslashes turn
      {"bin\\app", "bin/app"},
      {"../x", "../x"},
      {"/x", "/x"},
      {"bin//app", "bin//app"},
      {"a/./b", "a/./b"},
      {".", "."},
      {"", ""},
  };
  // Each failure message names the input, so a failing row can be told from the others.
  for (const auto& [bin, path] : cases) EXPECT_EQ(normalize_bin_path(bin), path) << bin;
}

TEST(EntrypointPath, OnlyAppsAndServicesWithAUtf8Bin) {
  auto app = fixtures::full_manifest();
  // The bin here combines a leading "./" with a backslash, so both normalising steps apply.
  app.entrypoint->bin = "./bin\\full";
  EXPECT_EQ(entrypoint_path(app), "bin/full");

  auto service = app;
  service.package.kind = PackageKind::Service;
  EXPECT_EQ(entrypoint_path(service), "bin/full");

  // An entrypoint is set for these kinds too, so the kind alone decides the result.
  for (auto kind : {PackageKind::FormatProvider, PackageKind::Plugin, PackageKind::Runtime}) {
    auto other = app;
    other.package.kind = kind;
    EXPECT_EQ(entrypoint_path(other), std::nullopt);
  }
  auto without = app;
  without.entrypoint.reset();
  EXPECT_EQ(entrypoint_path(without), std::nullopt);
  auto not_utf8 = app;
  not_utf8.entrypoint->bin = "bin/\xFF";
  EXPECT_EQ(entrypoint_path(not_utf8), std::nullopt);
  auto empty = app;
  empty.entrypoint->bin = "";
  EXPECT_EQ(entrypoint_path(empty), "");  // gui-bin and cli-bin play no part
}

}  // namespace
}  // namespace vesk
