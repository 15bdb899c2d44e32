// verify: its three verdicts with their exit statuses, trusted-key decoding, and packages
// whose bytes were changed after signing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "pkg_fixture.hpp"

namespace vesk::testing {
namespace {

using ::testing::StartsWith;

class VerifyTest : public PkgTest {
 protected:
  void SetUp() override {
    make_hello_app();
    key = keygen();
    id = pack("app.zpak", "identity.json");
  }

  std::string archive() { return slurp(dir / "app.zpak"); }
  void save(const std::string& bytes) { write_file(dir / "app.zpak", bytes); }

  // The blob entry whose body is `content`.
  std::string blob_entry_holding(const std::string& content) {
    const std::string bytes = archive();
    for (const std::string& name : tar_entry_names(bytes)) {
      if (name.starts_with("blobs/") && tar_entry_body(bytes, name) == content) return name;
    }
    ADD_FAILURE() << "no blob entry holds " << content;
    return {};
  }

  // Rewrites app.zpak in place: it reads the whole archive, lets change alter one entry's body,
  // and writes the bytes back, so the next pkg call sees the altered package.
  void edit(std::string_view entry, const std::function<void(std::string&)>& change) {
    std::string bytes = archive();
    edit_tar_entry(bytes, entry, change);
    save(bytes);
  }

  std::string key;
  std::string id;
};

// 64 hex digits decode to 32 bytes, so this is a well-formed trusted key that the tests use as
// someone else's.
std::string other_key() {
  return std::string(64, 'a');
}

TEST_F(VerifyTest, SelfSignedPackageIsTrustedWithoutTrustedKey) {
  ProgramRun r = pkg({"verify", "app.zpak"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "ok: " + id + " verifies and publisher is trusted\n");
  EXPECT_EQ(r.err, "");
}

// The publisher key is passed in uppercase after a non-matching key and still matches. So keys are
// compared after hex decoding, and a mismatch earlier in the list does not stop the search.
TEST_F(VerifyTest, PublisherKeyAmongTrustedKeysInEitherCase) {
  std::string upper = key;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  ProgramRun r = pkg({"verify", "--trusted-key", other_key(), "--trusted-key", upper, "app.zpak"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "ok: " + id + " verifies and publisher is trusted\n");
}

// A valid signature whose publisher is not among the given keys exits with 2, and the verdict goes
// to stdout with nothing on stderr.
TEST_F(VerifyTest, OtherTrustedKeyGivesUntrustedVerdict) {
  ProgramRun r = pkg({"verify", "--trusted-key", other_key(), "app.zpak"});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "signature-ok-but-untrusted: " + id + " (publisher ed25519:" + key + ")\n");
  EXPECT_EQ(r.err, "");
}

// Without identity.json, pack signs with a new key. Verify alone accepts it, but --trusted-key key
// reports it untrusted. Only the prefix is checked because the test never learns the fresh key.
TEST_F(VerifyTest, PackageWithoutIdentityIsSelfSignedByAFreshKey) {
  const std::string fresh = pack("fresh.zpak");
  EXPECT_EQ(pkg({"verify", "fresh.zpak"}).exit_status, 0);
  ProgramRun r = pkg({"verify", "--trusted-key", key, "fresh.zpak"});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_THAT(r.out, StartsWith("signature-ok-but-untrusted: " + fresh + " (publisher ed25519:"));
}

struct BadKeyCase {
  std::string name;
  std::string value;
  std::string report;
};

// Lets gtest print a failing parameter by its case name rather than by its bytes.
void PrintTo(const BadKeyCase& c, std::ostream* os) {
  *os << c.name;
}

class BadTrustedKeyTest : public VerifyTest, public ::testing::WithParamInterface<BadKeyCase> {};

// Malformed keys are errors rather than verdicts: exit 1, empty stdout and the message on stderr,
// unlike the exit statuses 0 and 2 above.
TEST_P(BadTrustedKeyTest, IsAnErrorNotAVerdict) {
  ProgramRun r = pkg({"verify", "--trusted-key", GetParam().value, "app.zpak"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, GetParam().report);
}

// Hex decoding is checked before length. 63 digits fail as odd, while 62 and 66 decode to 31 and
// 33 bytes and fail the length check. Empty input decodes to 0 bytes and gets the same length
// error.
INSTANTIATE_TEST_SUITE_P(
    Verify, BadTrustedKeyTest,
    ::testing::Values(
        BadKeyCase{"OddLength", std::string(63, 'a'),
                   "Error: invalid trusted-key hex \"" + std::string(63, 'a') +
                       "\"\n\nCaused by:\n    Odd number of digits\n"},
        BadKeyCase{"BadCharacter", "zz" + std::string(62, 'a'),
                   "Error: invalid trusted-key hex \"zz" + std::string(62, 'a') +
                       "\"\n\nCaused by:\n    Invalid character 'z' at position 0\n"},
        BadKeyCase{"Short", std::string(62, 'a'), "Error: trusted-key must be 32 bytes\n"},
        BadKeyCase{"Long", std::string(66, 'a'), "Error: trusted-key must be 32 bytes\n"},
        BadKeyCase{"Empty", "", "Error: trusted-key must be 32 bytes\n"}),
    [](const auto& info) { return info.param.name; });

// The reader files every entry under the digest of its own bytes, so a changed entry is
// simply not where the signed root says it is.
TEST_F(VerifyTest, ChangedManifestIsMissing) {
  // Replaces one letter of "hello", so the body keeps its length and only its digest changes.
  edit("manifest.toml", [](std::string& body) { body[body.find("hello")] = 'j'; });
  ProgramRun r = pkg({"verify", "app.zpak"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "FAILED: MissingManifestBlob\n");
}

TEST_F(VerifyTest, ChangedPayloadBlobIsMissingAtItsPath) {
  edit(blob_entry_holding("#!/bin/sh\necho hello\n"),
       [](std::string& body) { body[body.find("hello")] = 'j'; });
  ProgramRun r = pkg({"verify", "--trusted-key", key, "app.zpak"});
  EXPECT_EQ(r.exit_status, 1);
  // The blob was found by its content, yet the failure names it by the payload path bin/hello.
  EXPECT_EQ(r.out, "FAILED: MissingPayloadBlob { path: \"bin/hello\" }\n");
}

TEST_F(VerifyTest, ChangedCollectionIsMissing) {
  // Flips the lowest bit of the last byte, which changes the collection's digest.
  edit("collection.zrc", [](std::string& body) { body.back() ^= 1; });
  ProgramRun r = pkg({"verify", "app.zpak"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "FAILED: MissingCollectionBlob\n");
}

TEST_F(VerifyTest, ChangedSignatureLeavesNoRootUnderTheDeclaredId) {
  edit("signed-root", [](std::string& body) { body.back() ^= 1; });
  // Without a trusted key the missing root is an error on stderr. With one, it becomes a FAILED
  // verdict on stdout; both exit with 1.
  ProgramRun without_key = pkg({"verify", "app.zpak"});
  EXPECT_EQ(without_key.exit_status, 1);
  EXPECT_EQ(without_key.out, "");
  EXPECT_EQ(without_key.err, "Error: signed-root blob missing\n");

  ProgramRun with_key = pkg({"verify", "--trusted-key", key, "app.zpak"});
  EXPECT_EQ(with_key.exit_status, 1);
  EXPECT_EQ(with_key.out, "FAILED: MissingRoot\n");
}

TEST_F(VerifyTest, UnreadablePackageIsAnError) {
  // A file that cannot be opened is an error that carries the OS cause under "Caused by".
  ProgramRun r = pkg({"verify", "--trusted-key", key, "missing.zpak"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: open missing.zpak\n\nCaused by:\n    No such file or directory (os error 2)\n");
}

}  // namespace
}  // namespace vesk::testing
