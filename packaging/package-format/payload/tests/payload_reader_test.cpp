#include "package_format/payload/payload_reader.hpp"
#include "testing/bind_mount.hpp"
#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

namespace vesk {
namespace {

namespace fs = std::filesystem;

class PayloadReader : public ::testing::Test {
 protected:
  testing::ScratchDir root_;
  fs::path payload_ = root_ / "payload";

  void SetUp() override { fs::create_directories(payload_); }

  void write(const fs::path& path, const std::string& text) { testing::write_file(path, text); }

  std::map<std::string, std::string> read(const fs::path& dir) {
    auto files = read_payload(dir);
    EXPECT_TRUE(files) << (files ? "" : files.error().message());
    std::map<std::string, std::string> out;
    if (!files) return out;
    for (const auto& f : *files) {
      EXPECT_EQ(f.content.digest(), hash_bytes(f.content.bytes()));
      out[f.relative_path] = std::string(as_text(f.content.bytes()));
    }
    return out;
  }
};

TEST_F(PayloadReader, ReadsRegularFilesWithRelativePaths) {
  write(payload_ / "bin/app", "binary");
  write(payload_ / "share/doc/readme", "hello");
  write(payload_ / "empty", "");
  fs::create_directories(payload_ / "nothing/here");
  EXPECT_EQ(read(payload_),
            (std::map<std::string, std::string>{
                {"bin/app", "binary"}, {"share/doc/readme", "hello"}, {"empty", ""}}));
}

TEST_F(PayloadReader, NeverFollowsLinksBelowTheStart) {
  write(root_ / "outside/secret", "do not pack");
  write(payload_ / "inside", "packed");
  fs::create_symlink(root_ / "outside/secret", payload_ / "file-link");
  fs::create_symlink(root_ / "outside", payload_ / "dir-link");
  fs::create_symlink("inside", payload_ / "link-to-inside");
  EXPECT_EQ(read(payload_), (std::map<std::string, std::string>{{"inside", "packed"}}));
}

TEST_F(PayloadReader, FollowsALinkGivenAsTheStart) {
  write(payload_ / "a", "x");
  fs::create_symlink(payload_, root_ / "start-link");
  EXPECT_EQ(read(root_ / "start-link"), (std::map<std::string, std::string>{{"a", "x"}}));
}

// Only a directory is a payload: a file named in its place (the program instead of the
// directory that holds it), a link to one, a FIFO or a device is refused at the walk's
// start, naming it, by both readers; nothing is packed under an empty path, and a FIFO is
// not waited on.
TEST_F(PayloadReader, AStartThatIsNotADirectoryIsRefusedNamingIt) {
  write(root_ / "single", "one");
  fs::create_symlink(root_ / "single", root_ / "link-to-file");
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0644), 0);
  for (const fs::path& start :
       {root_ / "single", root_ / "link-to-file", root_ / "pipe", fs::path("/dev/null")}) {
    const std::string refusal = "payload-dir walk failed: IO error for operation on " +
                                start.string() + ": Not a directory (os error 20)";
    auto read = read_payload(start);
    ASSERT_FALSE(read) << start;
    EXPECT_EQ(read.error().kind, PackError::Kind::PayloadWalk) << start;
    EXPECT_EQ(read.error().message(), refusal);
    auto scanned = scan_payload(start);
    ASSERT_FALSE(scanned) << start;
    EXPECT_EQ(scanned.error().message(), refusal);
  }
}

// A payload file that cannot be read is named with the step that failed, by both readers:
// here a file of /proc bound into the payload whose read fails (/proc/self/mem at offset
// 0, which no process maps). Only where the test may mount (as root).
TEST_F(PayloadReader, AFileThatCannotBeReadIsNamed) {
  write(payload_ / "bin/app", "run");
  write(payload_ / "etc/mem", "");
  std::string why_not;
  auto bound = testing::BindMount::mount("/proc/self/mem", payload_ / "etc/mem", why_not);
  if (!bound) GTEST_SKIP() << why_not;
  const std::string refusal = "I/O: read payload file " + (payload_ / "etc/mem").string() +
                              ": Input/output error (os error 5)";
  auto read = read_payload(payload_);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, PackError::Kind::Io);
  EXPECT_EQ(read.error().message(), refusal);
  auto scanned = scan_payload(payload_);
  ASSERT_FALSE(scanned);
  EXPECT_EQ(scanned.error().message(), refusal);
}

TEST_F(PayloadReader, SkipsFifos) {
  ASSERT_EQ(::mkfifo((payload_ / "pipe").c_str(), 0644), 0);
  EXPECT_TRUE(read(payload_).empty());
}

TEST_F(PayloadReader, MissingDirectoryIsAWalkError) {
  auto r = read_payload(root_ / "absent");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, PackError::Kind::PayloadWalk);
  EXPECT_EQ(r.error().message(), "payload-dir walk failed: IO error for operation on " +
                                     (root_ / "absent").string() +
                                     ": No such file or directory (os error 2)");
}

// The same message names a directory inside the payload that cannot be listed: no control
// character of a name reaches the terminal.
TEST_F(PayloadReader, AWalkErrorNamesItsPathWithoutControlCharacters) {
  auto r = read_payload(root_ / "absent\x1b[31m");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "payload-dir walk failed: IO error for operation on " +
                                     root_.path().string() +
                                     "/absent\\033[31m: No such file or directory (os error 2)");
}

TEST_F(PayloadReader, NonUtf8NameIsRefusedBeforeReading) {
  write(payload_ / "d/bad\xff", "x");
  auto r = read_payload(payload_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, PackError::Kind::NonUtf8Path);
  EXPECT_EQ(r.error().message(),
            "payload path \"d/bad\\xFF\" is not valid UTF-8 \u2014 Vesk packages require UTF-8 "
            "path names");
}

TEST_F(PayloadReader, ManyFilesKeepWalkOrderAndContent) {
  for (int i = 0; i < 300; ++i)
    write(payload_ / ("d" + std::to_string(i % 7)) / std::to_string(i), std::to_string(i * i));
  auto files = read(payload_);
  ASSERT_EQ(files.size(), 300u);
  EXPECT_EQ(files["d3/10"], "100");
}

TEST_F(PayloadReader, ScanningWalksAndFailsAsReadingDoes) {
  write(payload_ / "bin/app", "binary");
  write(payload_ / "copy", "binary");
  write(payload_ / "empty", "");
  write(payload_ / "big", std::string((600 << 10) + 3, 'b'));  // more than one buffer
  fs::create_symlink("bin/app", payload_ / "link");
  ASSERT_EQ(::mkfifo((payload_ / "pipe").c_str(), 0644), 0);
  write(root_ / "single", "one");
  write(root_ / "bad/ok", "x");
  write(root_ / "bad/n\xff", "y");
  for (const fs::path& start : {payload_, root_ / "single", root_ / "absent", root_ / "bad"}) {
    auto read = read_payload(start);
    auto scanned = scan_payload(start);
    ASSERT_EQ(scanned.has_value(), read.has_value()) << start;
    if (!read) {
      EXPECT_EQ(scanned.error(), read.error()) << start;
      continue;
    }
    ASSERT_EQ(scanned->size(), read->size()) << start;
    for (std::size_t i = 0; i < read->size(); ++i) {
      EXPECT_EQ((*scanned)[i].relative_path, (*read)[i].relative_path);
      EXPECT_EQ((*scanned)[i].digest, (*read)[i].content.digest());
      EXPECT_EQ((*scanned)[i].size, (*read)[i].content.bytes().size());
    }
  }
}

}  // namespace
}  // namespace vesk
