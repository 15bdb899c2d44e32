/*
 * Tests read_manifest_text, which returns the whole text of bundle.toml in a bundle directory or
 * an error. outcome prefixes success with "text: " so that both outcomes compare as one string.
 */
#include <gtest/gtest.h>

#include "runtime_bundle/verify_bundle.hpp"
#include "test_support.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

std::string outcome(const std::string& dir) {
  auto r = read_manifest_text(dir);
  return r ? "text: " + *r : r.error().message();
}

TEST(ManifestText, ReadsTheWholeText) {
  TempDir tmp;
  write_file(tmp / "b/bundle.toml", "version = \"1\"\n");
  EXPECT_EQ(outcome(tmp / "b"), "text: version = \"1\"\n");
  // A trailing slash on the directory gives the same result.
  EXPECT_EQ(outcome(tmp / "b/"), "text: version = \"1\"\n");
}

TEST(ManifestText, Refusals) {
  TempDir tmp;
  make_dirs(tmp / "empty");
  write_file(tmp / "plain", "");
  make_dirs(tmp / "dirmanifest/bundle.toml");
  write_file(tmp / "latin1/bundle.toml", "version = \"caf\xe9\"\n");
  // A missing manifest, including one under a plain file, is reported as not found with the joined
  // path. A directory named bundle.toml, or text that is not UTF-8, is an i/o error.
  EXPECT_EQ(outcome(tmp / "empty"), "bundle.toml not found at " + (tmp / "empty/bundle.toml"));
  EXPECT_EQ(outcome(tmp / "empty/"), "bundle.toml not found at " + (tmp / "empty/bundle.toml"));
  EXPECT_EQ(outcome(tmp / "plain"), "bundle.toml not found at " + (tmp / "plain/bundle.toml"));
  EXPECT_EQ(outcome(tmp / "dirmanifest"), "i/o: Is a directory (os error 21)");
  EXPECT_EQ(outcome(tmp / "latin1"), "i/o: stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace vesk
