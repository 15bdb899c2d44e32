#include "runtime_bundle/fs/copy_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "testing/file_size_limit.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

class CopyFile : public ::testing::Test {
 protected:
  // Copies `source` into the temporary directory as `name`.
  std::string copy(const std::string& source, const std::string& name) {
    UniqueFd dir(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto r = copy_file(source, dir.get(), name);
    return r ? "ok" : r.error().message();
  }

  ScratchDir tmp;
};

TEST_F(CopyFile, CopiesBytesAndPermissionBitsThroughSourceLinks) {
  write_file(tmp / "real.so", "ELF-bytes", 0750);
  make_symlink("real.so", tmp / "link.so");
  write_file(tmp / "dest.so", "older and longer content", 0600);
  ASSERT_EQ(copy(tmp / "link.so", "dest.so"), "ok");
  EXPECT_EQ(slurp(tmp / "dest.so"), "ELF-bytes");
  EXPECT_EQ(file_mode(tmp / "dest.so"), 0750u);
  struct stat st {};
  ASSERT_EQ(::lstat((tmp / "dest.so").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(CopyFile, RefusesToCopyAFileOntoItself) {
  write_file(tmp / "libc.so.6", "precious");
  EXPECT_EQ(copy(tmp / "libc.so.6", "libc.so.6"),
            "i/o: the source and the destination are the same file");
  EXPECT_EQ(slurp(tmp / "libc.so.6"), "precious");
}

TEST_F(CopyFile, NeverWritesThroughADestinationLink) {
  write_file(tmp / "elsewhere", "precious");
  make_symlink(tmp / "elsewhere", tmp / "planted.so");
  write_file(tmp / "src.so", "payload");
  EXPECT_EQ(copy(tmp / "src.so", "planted.so"),
            "i/o: Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(slurp(tmp / "elsewhere"), "precious");
}

// A hard link planted at the destination's name to a file outside keeps that file's
// bytes and mode: the copy takes the name, not the file behind it.
TEST_F(CopyFile, ReplacesAHardLinkInTheWayInsteadOfWritingThroughIt) {
  write_file(tmp / "lib.so", "library bytes", 0755);
  write_file(tmp / "outside", "not yours", 0600);
  ASSERT_EQ(::link((tmp / "outside").c_str(), (tmp / "dest.so").c_str()), 0);
  ASSERT_EQ(copy(tmp / "lib.so", "dest.so"), "ok");
  EXPECT_EQ(slurp(tmp / "dest.so"), "library bytes");
  EXPECT_EQ(file_mode(tmp / "dest.so"), 0755u);
  EXPECT_EQ(slurp(tmp / "outside"), "not yours");
  EXPECT_EQ(file_mode(tmp / "outside"), 0600u);
}

TEST_F(CopyFile, RefusesSourcesThatAreNotRegularFiles) {
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);
  make_dirs(tmp / "dir");
  make_symlink("fifo", tmp / "fifo-link");
  for (auto source :
       {tmp / "fifo", tmp / "dir", tmp / "fifo-link", std::filesystem::path("/dev/null")}) {
    EXPECT_EQ(copy(source, "dest"),
              "i/o: the source path is neither a regular file nor a symlink to a regular file")
        << source;
  }
  EXPECT_FALSE(exists(tmp / "dest"));
}

TEST_F(CopyFile, MissingSourceAndDirectoryDestinationAreIoErrors) {
  EXPECT_EQ(copy(tmp / "absent", "dest"), "i/o: No such file or directory (os error 2)");
  write_file(tmp / "src", "x");
  make_dirs(tmp / "dir");
  EXPECT_EQ(copy(tmp / "src", "dir"), "i/o: Is a directory (os error 21)");
}

// A kernel file's reported size is not its length: /proc/self/pagemap claims none and
// never ends, /proc/version claims none and holds a line. The copy goes no further than the
// size the source had when it was opened, so it cannot fill the disk (here, the file-size
// limit stands for it), and a source of another length is refused with the cause, never
// copied in part.
TEST_F(CopyFile, RefusesASourceWhoseLengthIsNotItsReportedSize) {
  FileSizeLimit limit(1 << 20);
  for (const char* kernel_file : {"/proc/self/pagemap", "/proc/version"}) {
    make_symlink(kernel_file, tmp / "kernel");
    EXPECT_EQ(copy(tmp / "kernel", "dest"),
              "i/o: the size the file system reports for the source " + (tmp / "kernel").string() +
                  " (0 bytes) is not its length")
        << kernel_file;
    std::filesystem::remove(tmp / "kernel");
  }
}

}  // namespace
}  // namespace vesk
