/*
 * Tests read_manifest_text, which opens bundle.toml in a bundle directory, follows symlinks, and
 * returns the whole text only for a regular file. outcome turns success into "text: ..." and
 * failure into its message, so each case is one string compare. A missing file is reported as not
 * found with the joined path. Other failures are i/o errors carrying the system text or a fixed
 * reason.
 */
#include "runtime_bundle/verify/manifest_text.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

std::string outcome(const std::string& dir) {
  auto r = read_manifest_text(dir);
  return r ? "text: " + *r : r.error().message();
}

TEST(ManifestText, ReadsTheWholeText) {
  ScratchDir tmp;
  write_file(tmp / "b/bundle.toml", "version = \"1\"\n");
  EXPECT_EQ(outcome(tmp / "b"), "text: version = \"1\"\n");
  EXPECT_EQ(outcome(tmp / "b/"), "text: version = \"1\"\n");
}

TEST(ManifestText, Refusals) {
  ScratchDir tmp;
  make_dirs(tmp / "empty");
  write_file(tmp / "plain", "");
  // A directory named bundle.toml is found, but reading it fails with os error 21.
  make_dirs(tmp / "dirmanifest/bundle.toml");
  // Bytes that are not UTF-8 are refused, not replaced.
  write_file(tmp / "latin1/bundle.toml", "version = \"caf\xe9\"\n");
  EXPECT_EQ(outcome(tmp / "empty"),
            "bundle.toml not found at " + (tmp / "empty/bundle.toml").string());
  EXPECT_EQ(outcome(tmp / "empty/"),
            "bundle.toml not found at " + (tmp / "empty/bundle.toml").string());
  EXPECT_EQ(outcome(tmp / "plain"),
            "bundle.toml not found at " + (tmp / "plain/bundle.toml").string());
  EXPECT_EQ(outcome(tmp / "dirmanifest"), "i/o: Is a directory (os error 21)");
  EXPECT_EQ(outcome(tmp / "latin1"), "i/o: stream did not contain valid UTF-8");
}

TEST(ManifestText, OnlyARegularFileIsRead) {
  ScratchDir tmp;
  // A FIFO would block the read and a device could feed it forever.
  make_dirs(tmp / "fifo");
  ASSERT_EQ(::mkfifo((tmp / "fifo/bundle.toml").c_str(), 0644), 0);
  make_dirs(tmp / "device");
  make_symlink("/dev/zero", tmp / "device/bundle.toml");
  for (auto dir : {tmp / "fifo", tmp / "device"}) {
    EXPECT_EQ(outcome(dir), "i/o: bundle.toml is not a regular file");
  }
  write_file(tmp / "real.toml", "arch = \"x\"\n");
  make_dirs(tmp / "linked");
  // A symlink to a regular file is followed and read.
  make_symlink(tmp / "real.toml", tmp / "linked/bundle.toml");
  EXPECT_EQ(outcome(tmp / "linked"), "text: arch = \"x\"\n");
}

TEST(ManifestText, ReadsNoFurtherThanTheFileSize) {
  // Files of the kernel claim no size; /proc/self/pagemap would feed a read without end.
  ScratchDir tmp;
  make_dirs(tmp / "proc");
  make_symlink("/proc/self/status", tmp / "proc/bundle.toml");
  // The file reports size zero, so nothing is read and the text is empty.
  EXPECT_EQ(outcome(tmp / "proc"), "text: ");
}

}  // namespace
}  // namespace vesk
