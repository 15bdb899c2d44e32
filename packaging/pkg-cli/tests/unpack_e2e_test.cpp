// unpack: payload files in place, the execute bits on the entrypoint of an application or
// service only, the re-encoded manifest copy and the progress line.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "package_format/model/digest.hpp"
#include "pkg_fixture.hpp"
#include "testing/small_disk.hpp"

namespace vesk::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

bool executable(unsigned mode) {
  return (mode & 0111) == 0111;
}

struct ExecCase {
  std::string name;
  std::string kind;
  std::string bin;
  bool gets_exec_bits;
};

void PrintTo(const ExecCase& c, std::ostream* os) {
  *os << c.name;
}

class UnpackExecTest : public PkgTest, public ::testing::WithParamInterface<ExecCase> {};

TEST_P(UnpackExecTest, EntrypointProgramGainsTheExecuteBits) {
  const ExecCase& c = GetParam();
  make_app(manifest_text(c.kind, c.bin),
           {{"bin/app", "#!/bin/sh\n"}, {"share/data.txt", "data\n"}});
  pack();
  ProgramRun r = pkg({"unpack", "--dest", "out", "app.zpak"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(executable(file_mode(dir / "out/bin/app")), c.gets_exec_bits);
  EXPECT_FALSE(executable(file_mode(dir / "out/share/data.txt")));
  EXPECT_EQ(slurp(dir / "out/bin/app"), "#!/bin/sh\n");
  EXPECT_EQ(slurp(dir / "out/share/data.txt"), "data\n");
}

INSTANTIATE_TEST_SUITE_P(Unpack, UnpackExecTest,
                         ::testing::Values(ExecCase{"App", "app", "bin/app", true},
                                           ExecCase{"LeadingDotSlash", "app", "././bin/app", true},
                                           ExecCase{"Backslashes", "app", "bin\\app", true},
                                           ExecCase{"DotBackslashKeepsItsDot", "app", ".\\bin\\app",
                                                    false},
                                           ExecCase{"Service", "service", "bin/app", true},
                                           ExecCase{"Plugin", "plugin", "bin/app", false},
                                           ExecCase{"Runtime", "runtime", "bin/app", false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(PkgTest, UnpackWritesTheManifestCopyAndReportsTheDestinationAsGiven) {
  make_hello_app();
  const std::string key = keygen();
  const std::string id = pack("app.zpak", "identity.json");
  ProgramRun r = pkg({"unpack", "--dest", "./a/../out/sub", "app.zpak"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "unpacked " + id + " -> ./a/../out/sub\n");
  const std::string manifest = slurp(dir / "out/sub/manifest.toml");
  EXPECT_THAT(manifest, StartsWith("[package]\nid = \"org.example.hello\"\n"));
  EXPECT_THAT(manifest, HasSubstr("identity = \"ed25519:" + key + "\"\n"));
  EXPECT_TRUE(executable(file_mode(dir / "out/sub/bin/hello")));
}

TEST_F(PkgTest, UnpackTwiceOverwritesItsFilesAndLeavesOthers) {
  make_hello_app();
  pack();
  ASSERT_EQ(pkg({"unpack", "--dest", "out", "app.zpak"}).exit_status, 0);
  write_file(dir / "out/bin/hello", "changed");
  write_file(dir / "out/manifest.toml", "changed");
  write_file(dir / "out/mine.txt", "mine");
  ASSERT_EQ(pkg({"unpack", "--dest", "out", "app.zpak"}).exit_status, 0);
  EXPECT_EQ(slurp(dir / "out/bin/hello"), "#!/bin/sh\necho hello\n");
  EXPECT_THAT(slurp(dir / "out/manifest.toml"), StartsWith("[package]\n"));
  EXPECT_EQ(slurp(dir / "out/mine.txt"), "mine");
}

// A file already in the destination is replaced, yet keeps its permission bits as if it
// had been truncated: not the mode a new file gets, not its set-id bits. The entrypoint
// gains the execute bits on top of its own.
TEST_F(PkgTest, UnpackKeepsTheModeOfEveryFileItReplaces) {
  make_app(manifest_text("app", "bin/app"), {{"bin/app", "#!/bin/sh\n"},
                                             {"share/private", "p\n"},
                                             {"share/shared", "s\n"},
                                             {"share/tool", "t\n"},
                                             {"share/new", "n\n"}});
  pack();
  const struct {
    std::string path;
    unsigned before;  // 0: not there
    unsigned after;
  } cases[] = {
      {"bin/app", 0600, 0711},     {"share/private", 0600, 0600}, {"share/shared", 0666, 0666},
      {"share/tool", 04755, 0755}, {"share/new", 0, 0644},        {"manifest.toml", 0640, 0640},
  };
  for (const auto& c : cases) {
    if (c.before != 0) write_file(dir / "out" / c.path, "in the way", c.before);
  }
  RunOptions options;
  options.umask = 022;
  ProgramRun r = pkg({"unpack", "--dest", "out", "app.zpak"}, options);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  for (const auto& c : cases) {
    EXPECT_EQ(file_mode(dir / "out" / c.path), c.after) << c.path;
    EXPECT_NE(slurp(dir / "out" / c.path), "in the way") << c.path;
  }
}

// A link planted in the destination under the manifest copy's name must not redirect the
// write to a file elsewhere.
TEST_F(PkgTest, UnpackDoesNotFollowALinkPlantedAsTheManifestCopy) {
  make_hello_app();
  pack();
  write_file(dir / "elsewhere.txt", "keep");
  std::filesystem::create_directories(dir / "out");
  std::filesystem::create_symlink("../elsewhere.txt", dir / "out/manifest.toml");
  ProgramRun r = pkg({"unpack", "--dest", "out", "app.zpak"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err,
            "Error: write manifest.toml\n\nCaused by:\n"
            "    Too many levels of symbolic links (os error 40)\n");
  EXPECT_EQ(slurp(dir / "elsewhere.txt"), "keep");
}

TEST_F(PkgTest, UnpackErrorsCarryNoCauses) {
  make_hello_app();
  pack();
  std::string bytes = slurp(dir / "app.zpak");
  edit_tar_entry(bytes, "collection.zrc", [](std::string& body) { body.back() ^= 1; });
  write_file(dir / "app.zpak", bytes);
  ProgramRun r = pkg({"unpack", "--dest", "out", "app.zpak"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "Error: unpack: payload-collection blob missing\n");
}

// A body that claims the name of another blob's digest is not that blob: unpacking never
// writes its bytes at a path whose digest they do not have.
TEST_F(PkgTest, UnpackWritesNoBodyUnderANameItDoesNotHash) {
  make_hello_app();
  pack();
  std::string bytes = slurp(dir / "app.zpak");
  const std::string greeting = digest_text(hash_bytes(std::string_view("hello\n")));
  edit_tar_entry(bytes, "blobs/" + greeting, [](std::string& body) { body = "HELLO\n"; });
  write_file(dir / "app.zpak", bytes);
  ProgramRun r = pkg({"unpack", "--dest", "out", "app.zpak"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "Error: unpack: payload file " + greeting +
                       " (declared at \"share/greeting.txt\") missing\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "out/share/greeting.txt"));
}

// Equal files share one blob, so a small package file can name a large payload; the
// application limits hold on what unpacking would write, and refuse before `dest` exists.
struct LimitCase {
  std::string name;
  std::size_t files;
  std::size_t file_size;
  std::size_t extra_bytes;  // one more file of this size, when not 0
  std::string refusal;      // empty: unpacks
};

void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.name;
}

class UnpackLimitTest : public PkgTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(UnpackLimitTest, AppLimitsCountWhatWouldBeWritten) {
  const LimitCase& c = GetParam();
  std::vector<std::pair<std::string, std::string>> files;
  const std::string content(c.file_size, 'x');
  for (std::size_t i = 0; i < c.files; ++i) files.emplace_back("f/" + std::to_string(i), content);
  if (c.extra_bytes != 0) files.emplace_back("extra", std::string(c.extra_bytes, 'y'));
  make_app(manifest_text("app", "f/0"), files);
  pack();
  ProgramRun r = pkg({"unpack", "--dest", "out", "app.zpak"});
  if (c.refusal.empty()) {
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir / "out/f/0"));
  } else {
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "Error: unpack: " + c.refusal + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Unpack, UnpackLimitTest,
    ::testing::Values(LimitCase{"EntriesAtTheLimit", 4096, 1, 0, ""},
                      LimitCase{"OneEntryTooMany", 4097, 1, 0,
                                "application payload has 4097 entries; limit is 4096"},
                      LimitCase{"BytesAtTheLimit", 2, 2621440, 0, ""},
                      LimitCase{
                          "OneByteTooMany", 2, 2621440, 1,
                          "application payload materializes to 5242881 bytes; limit is 5242880"}),
    [](const auto& info) { return info.param.name; });

// A hard link planted as the manifest copy to a file elsewhere is replaced, never written
// through: the file outside keeps its bytes and its mode.
TEST_F(PkgTest, UnpackReplacesAHardLinkPlantedAsTheManifestCopy) {
  make_hello_app();
  pack();
  write_file(dir / "elsewhere.txt", "keep");
  std::filesystem::permissions(dir / "elsewhere.txt", std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_write);
  std::filesystem::create_directories(dir / "out");
  std::filesystem::create_hard_link(dir / "elsewhere.txt", dir / "out/manifest.toml");
  ProgramRun r = pkg({"unpack", "--dest", "out", "app.zpak"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(slurp(dir / "elsewhere.txt"), "keep");
  EXPECT_EQ(file_mode(dir / "elsewhere.txt") & 07777, 0600u);
  EXPECT_EQ(std::filesystem::hard_link_count(dir / "elsewhere.txt"), 1u);
  EXPECT_THAT(slurp(dir / "out/manifest.toml"), StartsWith("[package]\n"));
}

// A FIFO planted where the manifest copy goes is refused at once, never waited on.
TEST_F(PkgTest, UnpackRefusesAFifoAtTheManifestCopy) {
  make_hello_app();
  pack();
  std::filesystem::create_directories(dir / "out");
  ASSERT_EQ(::mkfifo((dir / "out/manifest.toml").c_str(), 0644), 0);
  ProgramRun r = pkg({"unpack", "--dest", "out", "app.zpak"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err,
            "Error: write manifest.toml\n\nCaused by:\n    manifest.toml is not a regular file\n");
}

// A package unpacked over itself is replaced, never written through, so the reader never
// meets a cut file: every file comes out whole. Dropping the package's name changes no
// byte of it.
TEST_F(PkgTest, UnpackOverItsOwnPackageFileReadsItWhole) {
  make_app(manifest_text("app", "bin/app"),
           {{"app.zpak", "over the package"}, {"bin/app", "#!/bin/sh\n"}});
  pack("payload-copy.zpak");
  std::filesystem::copy_file(dir / "payload-copy.zpak", dir / "app.zpak");
  ProgramRun r = pkg({"unpack", "--dest", ".", "app.zpak"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(slurp(dir / "app.zpak"), "over the package");
  EXPECT_EQ(slurp(dir / "bin/app"), "#!/bin/sh\n");
}

// A destination that fills up ends the unpack naming the payload file that did not fit,
// and that file is not left there in part, nor the manifest copy written; the files before
// it stay whole.
TEST_F(PkgTest, UnpackOntoAFullDiskNamesTheFileAndLeavesItNotInPart) {
  make_app(manifest_text("service", "bin/app"), {{"bin/app", "#!/bin/sh\n"},
                                                 {"share/big", std::string(1 << 20, 'b')},
                                                 {"share/small", "small\n"}});
  pack();
  std::string why_not;
  auto disk = SmallDisk::mount(dir / "small", 256 << 10, why_not);
  if (!disk) GTEST_SKIP() << why_not;
  ProgramRun r = pkg({"unpack", "--dest", "small/out", "app.zpak"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "Error: unpack: I/O: \"share/big\": No space left on device (os error 28)\n");
  EXPECT_EQ(slurp(dir / "small/out/bin/app"), "#!/bin/sh\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "small/out/share/big"));
  EXPECT_FALSE(std::filesystem::exists(dir / "small/out/manifest.toml"));
}

}  // namespace
}  // namespace vesk::testing
