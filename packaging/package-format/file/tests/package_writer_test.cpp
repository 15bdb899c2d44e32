/*
 * Checks temporary_package_path against a table of output paths with pid 4242, expecting the final
 * extension replaced or added.
 */
#include "package_format/file/package_writer.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(TemporaryPackagePath, ReplacesOrAddsTheExtension) {
  // Paths whose final name is empty or "..", such as "", "/" and "a/..", are expected back
  // unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"out/pkg.zpak", "out/pkg.zpak.tmp.4242"},
      {"pkg", "pkg.zpak.tmp.4242"},
      {"a.tar.gz", "a.tar.zpak.tmp.4242"},
      {"pkg.", "pkg.zpak.tmp.4242"},
      {".zpak", ".zpak.zpak.tmp.4242"},
      {"..x", "..zpak.tmp.4242"},
      {"dir/pkg.zpak/", "dir/pkg.zpak.tmp.4242"},
      {"", ""},
      {"/", "/"},
      {"a/..", "a/.."},
  };
  for (const auto& [output, temp] : cases) {
    EXPECT_EQ(temporary_package_path(output, 4242).string(), temp) << output;
  }
}
}  // namespace
}  // namespace vesk
