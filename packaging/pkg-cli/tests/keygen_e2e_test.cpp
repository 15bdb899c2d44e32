// keygen: the identity file's exact layout and mode, the printed key, and the refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "package_format/model/identity.hpp"
#include "pkg_fixture.hpp"
#include "support/core/hex.hpp"
#include "support/json/writer.hpp"

namespace vesk::testing {
namespace {

using ::testing::MatchesRegex;

// The one refusal text, shared by an existing file, a directory and a dangling link.
std::string refusal(const std::string& out) {
  return "Error: " + out + " exists; refusing to overwrite a signing identity\n";
}

TEST_F(PkgTest, KeygenWritesTheIdentityFileAndPrintsItsPublicKey) {
  ProgramRun r = pkg({"keygen", "--out", "identity.json"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "wrote identity.json\n");
  EXPECT_THAT(r.out, MatchesRegex("[0-9a-f]{64}\n"));

  const std::string file = slurp(dir / "identity.json");
  // 90 bytes is "{\n" (2), the indented key and its quotes up to the value (21), 64 hex digits,
  // the closing quote and newline (2) and "}" (1), with no trailing newline.
  EXPECT_EQ(file.size(), 90u);
  EXPECT_TRUE(
      std::regex_match(file, std::regex("\\{\n  \"secret_key_hex\": \"[0-9a-f]{64}\"\n\\}")))
      << file;
  // Owner read and write only, since the file holds the secret key.
  EXPECT_EQ(file_mode(dir / "identity.json"), 0600u);
  // The layout is the JSON writer's two-space form of the one-member object.
  auto parsed = parse_identity_json(file);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(file, json::to_pretty(json::Value::object().add(
                      "secret_key_hex", json::Value::string(parsed->secret_key_hex))));

  auto identity = load_identity(dir / "identity.json");
  ASSERT_TRUE(identity) << identity.error().message();
  // The printed key is derived from the secret in the file, not made apart from it.
  EXPECT_EQ(encode_hex(identity->public_key()) + "\n", r.out);
}

TEST_F(PkgTest, KeygenTwiceKeepsTheFirstIdentity) {
  keygen();
  const std::string first = slurp(dir / "identity.json");
  ProgramRun r = pkg({"keygen", "--out", "identity.json"});
  // The refusal exits 1, prints nothing on standard output, and leaves the first file byte for
  // byte.
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, refusal("identity.json"));
  EXPECT_EQ(slurp(dir / "identity.json"), first);
}

TEST_F(PkgTest, KeygenRefusesADirectory) {
  std::filesystem::create_directories(dir / "keys");
  ProgramRun r = pkg({"keygen", "--out", "keys"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, refusal("keys"));
}

// The file is created exclusively, so not even a dangling link can make the secret land
// somewhere the link points to.
TEST_F(PkgTest, KeygenRefusesADanglingLink) {
  std::filesystem::create_symlink("target.json", dir / "link.json");
  ProgramRun r = pkg({"keygen", "--out", "link.json"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, refusal("link.json"));
  // Nothing is created where the link points, and the link itself stays a link.
  EXPECT_FALSE(std::filesystem::exists(dir / "target.json"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.json"));
}

TEST_F(PkgTest, KeygenMakesMissingDirectories) {
  ProgramRun r = pkg({"keygen", "--out", "a/b/c/identity.json"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "wrote a/b/c/identity.json\n");
  EXPECT_EQ(slurp(dir / "a/b/c/identity.json").size(), 90u);
}

TEST_F(PkgTest, KeygenReportsTheParentItCouldNotMake) {
  write_file(dir / "file", "");
  ProgramRun r = pkg({"keygen", "--out", "file/sub/identity.json"});
  EXPECT_EQ(r.exit_status, 1);
  // The report names the first directory that could not be made, with the OS error as its cause.
  EXPECT_EQ(r.err, "Error: mkdir file/sub\n\nCaused by:\n    Not a directory (os error 20)\n");
}

TEST_F(PkgTest, KeygenModeIsOwnerOnlyWhateverTheMask) {
  // Under umask 0277 a file created with mode 0600 would come out 0400, so the 0600 expected here
  // must be set whatever the mask.
  for (int mask : {0, 0277}) {
    RunOptions options;
    options.umask = mask;
    const std::string name = "id-" + std::to_string(mask) + ".json";
    ProgramRun r = pkg({"keygen", "--out", name}, options);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(file_mode(dir / name), 0600u) << "mask " << mask;
  }
}

TEST_F(PkgTest, KeygenIdentitySignsPackages) {
  const std::string key = keygen();
  make_hello_app();
  pack("app.zpak", "identity.json");
  // The key keygen printed is accepted as the trusted key for a package signed with its identity
  // file.
  ProgramRun r = pkg({"verify", "--trusted-key", key, "app.zpak"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
}

// Started without a standard output, the program must not let the identity file take
// descriptor 1, or the printed key would land inside it.
TEST_F(PkgTest, KeygenWithoutStandardOutputKeepsTheFileIntact) {
  RunOptions options;
  options.stdout_closed = true;
  ProgramRun r = pkg({"keygen", "--out", "identity.json"}, options);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "wrote identity.json\n");
  // Still exactly 90 bytes: the printed key did not go into the file, and it loads as an identity.
  EXPECT_EQ(slurp(dir / "identity.json").size(), 90u);
  EXPECT_TRUE(load_identity(dir / "identity.json"));
}

}  // namespace
}  // namespace vesk::testing
