/*
 * Tests copy_file with a path as its destination. It follows a source link, copies bytes and
 * permission bits over an older file, and refuses a copy onto the source itself, whether named
 * directly or through a link, leaving the source untouched. It also refuses sources that are not
 * regular files without creating the destination, and reports system failures as "i/o:" messages
 * carrying the system's error text and number.
 */
#include "runtime_bundle/copy_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

TEST(CopyFile, CopiesBytesAndPermissionBitsThroughLinks) {
  TempDir tmp;
  write_file(tmp / "real.so", "ELF-bytes", 0750);
  make_symlink("real.so", tmp / "link.so");
  // The old content is longer than the new, so an exact match afterwards shows the destination was
  // cut to length.
  write_file(tmp / "dest.so", "older and longer content", 0600);
  ASSERT_TRUE(copy_file(tmp / "link.so", tmp / "dest.so").has_value());
  EXPECT_EQ(read_file(tmp / "dest.so"), "ELF-bytes");
  EXPECT_EQ(file_mode(tmp / "dest.so"), 0750u);
  struct stat st {};
  ASSERT_EQ(::lstat((tmp / "dest.so").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(CopyFile, RefusesToCopyAFileOntoItself) {
  TempDir tmp;
  write_file(tmp / "libc.so.6", "precious");
  // alias.so links to the source, so the second round reaches the same file through a link.
  make_symlink(tmp / "libc.so.6", tmp / "alias.so");
  for (auto dest : {tmp / "libc.so.6", tmp / "alias.so"}) {
    auto r = copy_file(tmp / "libc.so.6", dest);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "i/o: the source and the destination are the same file");
    EXPECT_EQ(read_file(tmp / "libc.so.6"), "precious");
  }
}

TEST(CopyFile, RefusesSourcesThatAreNotRegularFiles) {
  TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);
  make_dirs(tmp / "dir");
  make_symlink("fifo", tmp / "fifo-link");
  // /dev/null is a device, and fifo-link shows a link is judged by the file it points to.
  for (auto source : {tmp / "fifo", tmp / "dir", tmp / "fifo-link", std::string("/dev/null")}) {
    auto r = copy_file(source, tmp / "dest");
    ASSERT_FALSE(r.has_value()) << source;
    EXPECT_EQ(r.error().message(),
              "i/o: the source path is neither a regular file nor a symlink to a regular file");
  }
  // None of the refused sources left a destination behind.
  EXPECT_FALSE(exists(tmp / "dest"));
}

TEST(CopyFile, MissingSourceAndDirectoryDestinationAreIoErrors) {
  TempDir tmp;
  auto missing = copy_file(tmp / "absent", tmp / "dest");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "i/o: No such file or directory (os error 2)");

  write_file(tmp / "src", "x");
  make_dirs(tmp / "dir");
  auto onto_dir = copy_file(tmp / "src", tmp / "dir");
  ASSERT_FALSE(onto_dir.has_value());
  EXPECT_EQ(onto_dir.error().message(), "i/o: Is a directory (os error 21)");
}

}  // namespace
}  // namespace vesk
