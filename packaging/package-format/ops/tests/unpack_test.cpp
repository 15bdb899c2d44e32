/*
 * Tests unpack_package on packages built in memory by build_package and unpacked under a scratch
 * directory, with the umask set to 022 so file modes are predictable. The tests pin which files
 * get execute bits and how payload paths are checked and quoted. They also pin how links, hard
 * links, NUL bytes and non-regular files at target paths are refused or replaced. Finally they pin
 * the application size and entry limits, and the messages display_unpack_error and
 * debug_unpack_error give.
 */
#include "package_format/ops/unpack.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "package_format/testing/package_fixtures.hpp"
#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using fixtures::build_package;
using Kind = UnpackError::Kind;

using testing::slurp;

// Returns the permission, setuid, setgid and sticky bits of p, following links.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

class Unpack : public ::testing::Test {
 protected:
  testing::ScratchDir root_;
  fs::path dest_ = root_ / "out";
  SigningIdentity identity_ = fixtures::test_identity();
  mode_t old_umask_ = 0;

  // The umask is fixed for each test and restored after it, so 0755 and 0644 below do not depend
  // on the caller's umask.
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }
};

TEST_F(Unpack, WritesFilesAndMarksTheEntrypointExecutable) {
  // The entrypoint is written as "./bin\\app", yet bin/app gets the execute bits, so that form is
  // matched to the payload path. The package is also left unsigned, which unpack accepts.
  auto p = build_package(fixtures::app_manifest(identity_, "./bin\\app"),
                         {{"bin/app", "#!/bin/sh\n"}, {"share/data", "d"}}, identity_,
                         /*sign=*/false);
  auto manifest = unpack_package(p.blobs, p.id, dest_);
  ASSERT_TRUE(manifest) << display_unpack_error(manifest.error());
  EXPECT_EQ(slurp(dest_ / "bin/app"), "#!/bin/sh\n");
  EXPECT_EQ(mode_of(dest_ / "bin/app"), 0755u);
  EXPECT_EQ(mode_of(dest_ / "share/data"), 0644u);
}

TEST_F(Unpack, PluginEntrypointGetsNoExecuteBits) {
  Manifest m = fixtures::app_manifest(identity_);
  m.package.kind = PackageKind::Plugin;
  auto p = build_package(m, {{"bin/app", "x"}}, identity_);
  ASSERT_TRUE(unpack_package(p.blobs, p.id, dest_));
  // The same entrypoint in a Plugin stays 0644.
  EXPECT_EQ(mode_of(dest_ / "bin/app"), 0644u);
}

TEST_F(Unpack, PathChecksAreLexical) {
  Manifest m = fixtures::app_manifest(identity_);
  auto ok =
      build_package(m, {{"a/./b", "1"}, {"a//c", "2"}, {".../d", "3"}, {"..e", "4"}}, identity_);
  ASSERT_TRUE(unpack_package(ok.blobs, ok.id, dest_));
  EXPECT_EQ(slurp(dest_ / "a/b"), "1");
  EXPECT_EQ(slurp(dest_ / "..e"), "4");

  for (std::string bad : {"../escape", "a/../../escape", "/abs"}) {
    // Each bad package also holds a plain file "a", and each is unpacked into the same separate
    // directory.
    auto p = build_package(m, {{"a", "first"}, {bad, "x"}}, identity_);
    auto r = unpack_package(p.blobs, p.id, root_ / "other");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(display_unpack_error(r.error()),
              "payload path \"" + bad + "\" escapes destination dir");
  }
  // No refused path reached outside the destination.
  EXPECT_FALSE(fs::exists(root_ / "escape"));

  // A long path from the package is quoted cut.
  auto long_path = build_package(m, {{"../" + std::string(100'000, 'x'), "x"}}, identity_);
  auto r = unpack_package(long_path.blobs, long_path.id, root_ / "other");
  ASSERT_FALSE(r);
  // The quoted path is cut to its first 200 characters, "../" plus 197 x, then followed by "...".
  EXPECT_EQ(display_unpack_error(r.error()),
            "payload path \"../" + std::string(197, 'x') + "\"... escapes destination dir");
}

// A link in the destination, planted or made by the user, is refused and named: the
// system's "too many levels of symbolic links" would name nothing.
TEST_F(Unpack, NeverFollowsALinkPlantedInTheDestination) {
  fs::create_directories(dest_ / "share");
  fs::create_directories(root_ / "victim");
  // Three plantings: a link as a top-level directory, one nested under a real directory, and a
  // link where the file itself goes.
  fs::create_symlink(root_ / "victim", dest_ / "bin");
  fs::create_symlink(root_ / "victim", dest_ / "share/doc");
  std::ofstream(root_ / "target") << "keep";
  fs::create_symlink(root_ / "target", dest_ / "file");
  const struct {
    std::string path;
    std::string link;
  } cases[] = {{"bin/app", "bin"}, {"share/doc/deep/er", "share/doc"}, {"file", "file"}};
  for (const auto& c : cases) {
    auto p = build_package(fixtures::app_manifest(identity_), {{c.path, "evil"}}, identity_);
    auto r = unpack_package(p.blobs, p.id, dest_);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind(), Kind::Io);
    EXPECT_EQ(display_unpack_error(r.error()),
              "I/O: \"" + c.link +
                  "\" is a symbolic link in the destination, which unpack does not follow")
        << c.path;
  }
  // Nothing was written through any link.
  EXPECT_TRUE(fs::is_empty(root_ / "victim"));
  EXPECT_EQ(slurp(root_ / "target"), "keep");
}

TEST_F(Unpack, ReplacesFilesButNotDirectories) {
  fs::create_directories(dest_ / "dir");
  // The old content is longer than "new", so equality shows no tail of the old bytes is left.
  std::ofstream(dest_ / "file") << "old content that is longer";
  auto p = build_package(fixtures::app_manifest(identity_), {{"file", "new"}}, identity_);
  ASSERT_TRUE(unpack_package(p.blobs, p.id, dest_));
  EXPECT_EQ(slurp(dest_ / "file"), "new");
  auto q = build_package(fixtures::app_manifest(identity_), {{"dir", "x"}}, identity_);
  // A payload file whose path is an existing directory is refused with the system's error.
  auto r = unpack_package(q.blobs, q.id, dest_);
  ASSERT_FALSE(r);
  EXPECT_EQ(display_unpack_error(r.error()), "I/O: \"dir\": Is a directory (os error 21)");
}

// A hard link planted in the destination to a file elsewhere is replaced, never written
// through: the file outside keeps its bytes and its mode, whether the path is a plain
// payload file or the entrypoint that gains the execute bits. The new file keeps the
// link's bits, as a file truncated in place would.
TEST_F(Unpack, ReplacesAHardLinkPlantedInTheDestination) {
  const struct {
    std::string path, body;
    mode_t mode;
  } cases[] = {{"share/data", "payload", 0600}, {"bin/app", "#!/bin/sh\n", 0711}};
  auto p = build_package(fixtures::app_manifest(identity_, "bin/app"),
                         {{"bin/app", "#!/bin/sh\n"}, {"share/data", "payload"}}, identity_);
  const fs::path outside = root_ / "outside";
  for (const auto& c : cases) {
    fs::remove_all(dest_);
    fs::remove(outside);
    std::ofstream(outside) << "keep";
    ASSERT_EQ(::chmod(outside.c_str(), 0600), 0);
    fs::create_directories((dest_ / c.path).parent_path());
    fs::create_hard_link(outside, dest_ / c.path);

    auto r = unpack_package(p.blobs, p.id, dest_);
    ASSERT_TRUE(r) << display_unpack_error(r.error());
    EXPECT_EQ(slurp(outside), "keep") << c.path;
    EXPECT_EQ(mode_of(outside), 0600u) << c.path;
    // A count of 1 shows the destination path no longer shares the outside file's inode.
    EXPECT_EQ(fs::hard_link_count(outside), 1u) << c.path;
    EXPECT_EQ(slurp(dest_ / c.path), c.body) << c.path;
    EXPECT_EQ(mode_of(dest_ / c.path), c.mode) << c.path;
  }
}

// The system would cut each name at its NUL byte and write both bodies to one file.
TEST_F(Unpack, RefusesAPathHoldingANulByte) {
  using namespace std::string_literals;
  const struct {
    std::string first, second;
  } cases[] = {{"bin/hello", "bin/hello\0x"s}, {"share/a\0one"s, "share/a\0two"s}};
  for (const auto& c : cases) {
    fs::remove_all(dest_);
    auto p = build_package(fixtures::app_manifest(identity_, "bin/hello"),
                           {{c.first, "first body"}, {c.second, "second body"}}, identity_);
    auto r = unpack_package(p.blobs, p.id, dest_);
    ASSERT_FALSE(r) << c.second;
    EXPECT_EQ(display_unpack_error(r.error()), "I/O: file name contained an unexpected NUL byte");
    // In the first case the clean name is written before the second entry is refused. In the
    // second, both names hold a NUL, so nothing is written at share/a.
    if (c.first.find('\0') == std::string::npos) {
      EXPECT_EQ(slurp(dest_ / c.first), "first body");
    } else {
      EXPECT_FALSE(fs::exists(dest_ / "share/a"));
    }
  }
}

// A FIFO, socket or device at a target path is refused at once, as a link is, never
// waited on and never written.
TEST_F(Unpack, RefusesWhatIsNotARegularFileAtATargetPath) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> plant;
  } cases[] = {
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"fifo with a reader",
       [](const fs::path& p) {
         ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
         // With a reader on the FIFO, opening it for writing would not fail at once; it is refused
         // all the same.
         ASSERT_GE(::open(p.c_str(), O_RDONLY | O_NONBLOCK), 0);  // closed at exit
       }},
      {"socket",
       [](const fs::path& p) {
         int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
       }},
  };
  auto p =
      build_package(fixtures::app_manifest(identity_), {{"share/copy.txt", "copy"}}, identity_);
  for (const auto& c : cases) {
    fs::remove_all(dest_);
    fs::create_directories(dest_ / "share");
    c.plant(dest_ / "share/copy.txt");
    auto r = unpack_package(p.blobs, p.id, dest_);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(display_unpack_error(r.error()), "I/O: \"share/copy.txt\" is not a regular file")
        << c.name;
  }
}

TEST_F(Unpack, DestinationThroughALinkIsResolved) {
  fs::create_directories(root_ / "real");
  fs::create_symlink(root_ / "real", root_ / "link");
  auto p = build_package(fixtures::app_manifest(identity_), {{"f", "x"}}, identity_);
  // The destination itself may pass through a link, and its missing last part "sub" is created.
  ASSERT_TRUE(unpack_package(p.blobs, p.id, root_ / "link" / "sub"));
  EXPECT_EQ(slurp(root_ / "real/sub/f"), "x");
}

TEST_F(Unpack, ApplicationLimits) {
  Manifest app = fixtures::app_manifest(identity_);
  std::map<std::string, std::string> many;
  // 4097 entries, one past the application limit of 4096; a std::map keeps the names distinct and
  // ordered.
  for (int i = 0; i < 4097; ++i) many[std::to_string(i)] = "";
  auto too_many = build_package(app, many, identity_);
  auto r = unpack_package(too_many.blobs, too_many.id, dest_);
  ASSERT_FALSE(r);
  EXPECT_EQ(display_unpack_error(r.error()), "application payload has 4097 entries; limit is 4096");
  // The refusal comes before the destination directory is made.
  EXPECT_FALSE(fs::exists(dest_));

  // 2621440 bytes each, so a and b together are exactly the 5242880-byte limit, which is allowed.
  std::string half(2621440, 'a');
  std::string other(2621440, 'b');
  auto exact = build_package(app, {{"a", half}, {"b", other}}, identity_);
  EXPECT_TRUE(unpack_package(exact.blobs, exact.id, dest_));

  auto over =
      build_package(app, {{"a", half}, {"b", other + "c"}, {"c", std::string(10, 'z')}}, identity_);
  auto big = unpack_package(over.blobs, over.id, root_ / "big");
  ASSERT_FALSE(big);
  // 5242881 is the total after a and b (2621440 + 2621441). c's ten bytes are not added, so the
  // count stops at the first entry that passes the limit.
  EXPECT_EQ(display_unpack_error(big.error()),
            "application payload materializes to 5242881 bytes; limit is 5242880");

  Manifest service = app;
  service.package.kind = PackageKind::Service;
  auto large_service = build_package(service, many, identity_);
  // A service with the same 4097 entries unpacks, so these limits apply to applications only.
  EXPECT_TRUE(unpack_package(large_service.blobs, large_service.id, root_ / "svc"));
}

TEST_F(Unpack, MessagesOfMissingParts) {
  auto p = build_package(fixtures::app_manifest(identity_), {{"f", "x"}}, identity_);
  // An empty store has no root blob, so the package is reported as not present.
  auto r = unpack_package(BlobMap{}, p.id, dest_);
  ASSERT_FALSE(r);
  EXPECT_EQ(display_unpack_error(r.error()),
            "package " + format_package_id(p.id) + " not present in store");
  EXPECT_EQ(debug_unpack_error(r.error()), "MissingRoot(" + debug_package_id(p.id) + ")");

  auto bad = build_package(std::string("ok = 1\n\xff"), {}, identity_);
  auto u = unpack_package(bad.blobs, bad.id, dest_);
  ASSERT_FALSE(u);
  // The manifest's first seven bytes, "ok = 1\n", are valid, so the bad byte after them sits at
  // index 7.
  EXPECT_EQ(display_unpack_error(u.error()), "I/O: invalid utf-8 sequence of 1 bytes from index 7");
}

}  // namespace
}  // namespace vesk
