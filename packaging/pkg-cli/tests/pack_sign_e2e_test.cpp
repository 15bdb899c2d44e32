// pack and sign: the package names the key that signs it, ids follow the keys, blobs are
// shared, re-signing keeps the file apart from its signature, and their errors.
#include <sys/stat.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "package_format/model/identity.hpp"
#include "package_format/model/package_descriptor.hpp"
#include "package_format/model/signed_root.hpp"
#include "package_format/ops/write_package.hpp"
#include "package_format/testing/read_package.hpp"
#include "pkg_fixture.hpp"
#include "support/tar/writer.hpp"
#include "testing/changing_file.hpp"
#include "testing/small_disk.hpp"

namespace vesk::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST_F(PkgTest, PackReportsTheIdAndSharesEqualContent) {
  make_app(manifest_text("app", "bin/a"), {{"bin/a", "same\n"}, {"bin/b", "same\n"}});
  ProgramRun r =
      pkg({"pack", "--manifest", "manifest.toml", "--payload", "payload", "-o", "app.zpak"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // One payload blob, the collection, the manifest and the signed root.
  EXPECT_EQ(r.err, "packed " + package_id_in(r.err) + " (4 blobs)\n");
  EXPECT_EQ(pkg({"verify", "app.zpak"}).exit_status, 0);
}

TEST_F(PkgTest, PackIdsFollowTheSigningKey) {
  make_hello_app();
  keygen();
  EXPECT_NE(pack("a.zpak"), pack("b.zpak"));
  const std::string first = pack("c.zpak", "identity.json");
  EXPECT_EQ(pack("d.zpak", "identity.json"), first);
  EXPECT_EQ(slurp(dir / "c.zpak"), slurp(dir / "d.zpak"));
}

TEST_F(PkgTest, PackedManifestNamesTheSigningKeyWhateverTheFileSaid) {
  make_hello_app();
  const std::string key = keygen();
  pack("app.zpak", "identity.json");
  const std::string manifest = tar_entry_body(slurp(dir / "app.zpak"), "manifest.toml");
  EXPECT_THAT(manifest, HasSubstr("identity = \"ed25519:" + key + "\"\n"));
  EXPECT_THAT(manifest, HasSubstr("signature = \"\"\n"));
}

struct PackErrorCase {
  std::string name;
  std::string manifest;  // written as manifest.toml
  std::vector<std::string> extra_args;
  std::string report_start;
};

void PrintTo(const PackErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class PackErrorTest : public PkgTest, public ::testing::WithParamInterface<PackErrorCase> {};

TEST_P(PackErrorTest, FailsWithItsReportAndWritesNothing) {
  const PackErrorCase& c = GetParam();
  make_app(c.manifest, {{"bin/hello", "hi\n"}});
  std::vector<std::string> args{"pack",    "--manifest", "manifest.toml", "--payload",
                                "payload", "-o",         "app.zpak"};
  args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
  ProgramRun r = pkg(args);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.err, StartsWith(c.report_start));
  EXPECT_FALSE(std::filesystem::exists(dir / "app.zpak"));
}

const std::string kNoIdentity =
    "[package]\nid = \"a.b\"\nversion = \"1.0.0\"\nkind = \"service\"\n\n[publisher]\n\n"
    "[sandbox]\nnamespaces = []\nseccomp = \"\"\nlandlock = \"\"\n[sandbox.net]\nmode = "
    "\"off\"\nhosts = []\n";

INSTANTIATE_TEST_SUITE_P(
    Pack, PackErrorTest,
    ::testing::Values(PackErrorCase{"ManifestNotUtf8",
                                    "[package]\nid = \"\xff\"\n",
                                    {},
                                    "Error: read manifest manifest.toml\n\nCaused by:\n"
                                    "    stream did not contain valid UTF-8\n"},
                      PackErrorCase{"ManifestWithoutPublisherIdentity",
                                    kNoIdentity,
                                    {},
                                    "Error: decode manifest TOML\n\nCaused by:\n    "},
                      PackErrorCase{"MissingIdentityFile",
                                    manifest_text("app", "bin/hello"),
                                    {"--identity", "nowhere.json"},
                                    "Error: read identity nowhere.json\n\nCaused by:\n"
                                    "    No such file or directory (os error 2)\n"},
                      PackErrorCase{"AppWithoutEntrypoint",
                                    manifest_text("app", std::nullopt),
                                    {},
                                    "Error: pack failed: manifest validation: "}),
    [](const auto& info) { return info.param.name; });

TEST_F(PkgTest, ManifestReadingErrorIsOneIndentedMultiLineCause) {
  make_app(kNoIdentity, {});
  ProgramRun r =
      pkg({"pack", "--manifest", "manifest.toml", "--payload", "payload", "-o", "app.zpak"});
  EXPECT_EQ(r.exit_status, 1);
  // The reader's positioned text is one cause; each of its lines is indented, down to the
  // empty one after its final line feed.
  EXPECT_EQ(r.err,
            "Error: decode manifest TOML\n"
            "\n"
            "Caused by:\n"
            "    TOML parse error at line 6, column 1\n"
            "      |\n"
            "    6 | [publisher]\n"
            "      | ^^^^^^^^^^^\n"
            "    missing field `identity`\n"
            "    \n");
}

// A manifest of one huge line shows a few hundred bytes of it around the place, its
// control characters escaped.
TEST_F(PkgTest, AHugeManifestLineIsShownInPart) {
  make_app("# \x1b[31m" + std::string(1 << 20, 'x'), {});
  ProgramRun r =
      pkg({"pack", "--manifest", "manifest.toml", "--payload", "payload", "-o", "app.zpak"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err,
            "Error: decode manifest TOML\n"
            "\n"
            "Caused by:\n"
            "    TOML parse error at line 1, column 3\n"
            "      |\n"
            "    1 | # \\033[31m" +
                std::string(193, 'x') +
                "...\n"
                "      |   ^\n"
                "    invalid character in comment\n"
                "    \n");
}

// A multi-line message stays flush left in the report: only causes are indented.
TEST_F(PkgTest, MultiLineValidationMessageIsPrintedAsItIs) {
  make_app(manifest_text("app", "bin/hello", "\n[sandbox.fs]\nread = [\"/etc\"]\n"),
           {{"bin/hello", "hi\n"}});
  ProgramRun r =
      pkg({"pack", "--manifest", "manifest.toml", "--payload", "payload", "-o", "app.zpak"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: pack failed: manifest validation: package "
                                "`org.example.hello` declares `sandbox.fs.read = [\"/etc\"]`"));
  EXPECT_THAT(r.err, HasSubstr(".\n  Every app gets the same system read profile"));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Caused by:")));
}

// Only a directory is a payload: a file given in its place (the program rather than the
// directory that holds it), a link to one, a FIFO or a device is refused, named, and no
// package is written.
TEST_F(PkgTest, PackRefusesAPayloadThatIsNotADirectory) {
  make_hello_app();
  keygen();
  write_file(dir / "some.file", "data");
  std::filesystem::create_symlink("some.file", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  for (const std::string payload : {"some.file", "link", "fifo", "/dev/null"}) {
    ProgramRun r = pkg({"pack", "--manifest", "manifest.toml", "--payload", payload, "--identity",
                        "identity.json", "-o", "app.zpak"});
    EXPECT_EQ(r.exit_status, 1) << payload;
    EXPECT_EQ(r.err, "Error: pack failed: payload-dir walk failed: IO error for operation on " +
                         payload + ": Not a directory (os error 20)\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "app.zpak")) << payload;
  }
}

// A payload file that cannot be opened or read is named in the report: below /proc/self
// some files go between the walk and their reading (the descriptors the walk used) and
// others cannot be read (mem, at its start).
TEST_F(PkgTest, PackNamesThePayloadFileItCouldNotRead) {
  make_hello_app();
  keygen();
  ProgramRun r = pkg({"pack", "--manifest", "manifest.toml", "--payload", "/proc/self",
                      "--identity", "identity.json", "-o", "app.zpak"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: pack failed: I/O: "));
  EXPECT_THAT(r.err, HasSubstr("payload file /proc/self/"));
  EXPECT_FALSE(std::filesystem::exists(dir / "app.zpak"));
}

// A payload file that another program replaces with a FIFO between the walk that found it
// and its reading is named as a file that is not regular, never waited on.
TEST_F(PkgTest, PackNamesAPayloadFileThatBecameAFifo) {
  make_hello_app();
  keygen();
  ProgramRun r = pkg({"pack", "--manifest", "manifest.toml", "--payload", "payload", "--identity",
                      "identity.json", "-o", "app.zpak"},
                     {.env = environment_with_changing_file(
                          {.step = "list", .file = dir / "payload/share/greeting.txt"})});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err,
            "Error: pack failed: I/O: read payload file payload/share/greeting.txt: not a "
            "regular file\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "app.zpak"));
}

// A pack onto a disk that fills up names the entry whose bytes did not fit, however the
// writes were gathered before they went out, and leaves nothing on the disk.
struct FullDiskCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;
  std::uint64_t disk_bytes;
};

void PrintTo(const FullDiskCase& c, std::ostream* os) {
  *os << c.name;
}

class PackFullDiskTest : public PkgTest, public ::testing::WithParamInterface<FullDiskCase> {};

TEST_P(PackFullDiskTest, NamesTheEntryThatDidNotFit) {
  const FullDiskCase& c = GetParam();
  std::string why_not;
  auto disk = SmallDisk::mount(dir / "small", c.disk_bytes, why_not);
  if (!disk) GTEST_SKIP() << why_not;
  make_app(manifest_text("app", "bin/app"), c.files);
  keygen();
  pack("whole.zpak", "identity.json");
  const std::string whole = slurp(dir / "whole.zpak");
  ASSERT_GT(whole.size(), c.disk_bytes);

  ProgramRun r = pkg({"pack", "--manifest", "manifest.toml", "--payload", "payload", "--identity",
                      "identity.json", "-o", "small/app.zpak"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "Error: write tar entry " + tar_entry_holding(whole, c.disk_bytes) +
                       "\n\nCaused by:\n    No space left on device (os error 28)\n");
  EXPECT_TRUE(std::filesystem::is_empty(disk->path()));
}

std::vector<std::pair<std::string, std::string>> small_files(int count) {
  std::vector<std::pair<std::string, std::string>> files{{"bin/app", "#!/bin/sh\n"}};
  for (int i = 0; i < count; ++i) {
    files.emplace_back("share/f" + std::to_string(i), std::to_string(i) + std::string(700, 's'));
  }
  return files;
}

INSTANTIATE_TEST_SUITE_P(
    Pack, PackFullDiskTest,
    ::testing::Values(
        // The whole package fits in one gathered write, made only as the archive ends.
        FullDiskCase{"OneGatheredWrite",
                     {{"bin/app", "#!/bin/sh\n"}, {"share/big", std::string(100 << 10, 'b')}},
                     64 << 10},
        // The disk fills inside a later gathered write, in an entry before the one whose
        // write sent it out.
        FullDiskCase{"ALaterGatheredWrite", small_files(600), 320 << 10}),
    [](const auto& info) { return info.param.name; });

// A sign on a disk that fills up while it copies the old file's entries by range, many
// in one copy, names the entry whose bytes did not fit, and leaves the old file as it
// was and nothing beside it. `room` is what the disk holds beyond the old file.
class SignFullDiskTest : public PkgTest, public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(SignFullDiskTest, NamesTheEntryThatDidNotFit) {
  std::vector<std::pair<std::string, std::string>> files{{"bin/app", "#!/bin/sh\n"}};
  for (int i = 0; i < 40; ++i) {
    files.emplace_back("share/f" + std::to_string(i), std::to_string(i) + std::string(6000, 's'));
  }
  make_app(manifest_text("service", "bin/app"), files);
  keygen();
  pack("app.zpak", "identity.json");
  const std::string whole = slurp(dir / "app.zpak");
  const std::uint64_t pages = (whole.size() + 4095) / 4096;
  const std::uint64_t room = GetParam();
  ASSERT_LT(room, whole.size());
  std::string why_not;
  auto disk = SmallDisk::mount(dir / "small", pages * 4096 + room, why_not);
  if (!disk) GTEST_SKIP() << why_not;
  std::filesystem::copy_file(dir / "app.zpak", disk->path() / "app.zpak");

  ProgramRun r = pkg({"sign", "--identity", "identity.json", "small/app.zpak"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "Error: write tar entry " + tar_entry_holding(whole, room) +
                       "\n\nCaused by:\n    No space left on device (os error 28)\n");
  EXPECT_EQ(slurp(disk->path() / "app.zpak"), whole);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(disk->path())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"app.zpak"});
}

// Inside the first of the copied entries, in the middle of the copy, near its end.
INSTANTIATE_TEST_SUITE_P(Sign, SignFullDiskTest,
                         ::testing::Values(std::uint64_t{2} << 12, std::uint64_t{32} << 12,
                                           std::uint64_t{60} << 12));

class SignTest : public PkgTest {
 protected:
  void SetUp() override {
    make_hello_app();
    key = keygen();
    id = pack("app.zpak", "identity.json");
  }
  std::string key;
  std::string id;
};

TEST_F(SignTest, SameKeyWritesTheSameFile) {
  const std::string before = slurp(dir / "app.zpak");
  ProgramRun r = pkg({"sign", "--identity", "identity.json", "app.zpak"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "re-signed " + id + " -> " + id + "\n");
  EXPECT_EQ(slurp(dir / "app.zpak"), before);
}

TEST_F(SignTest, OtherKeyIsRefusedAndTheFileKept) {
  const std::string other = keygen("other.json");
  const std::string before = slurp(dir / "app.zpak");
  ProgramRun r = pkg({"sign", "--identity", "other.json", "app.zpak"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "Error: identity does not match the package's publisher identity (pkg=" + key +
                       ", ours=" + other + ")\n");
  EXPECT_EQ(slurp(dir / "app.zpak"), before);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr(".tmp.")));
  }
}

// A file that fails to read, its copy into the new file already begun, is reported as the
// read fails and leaves nothing beside it.
TEST_F(SignTest, AFileCutShortIsRefusedAndNothingIsLeft) {
  std::string bytes = slurp(dir / "app.zpak");
  bytes.resize(bytes.size() / 2 + 100);
  testing::write_file(dir / "app.zpak", bytes);
  auto read = testing::read_package(dir / "app.zpak");
  ASSERT_FALSE(read);
  ProgramRun r = pkg({"sign", "--identity", "identity.json", "app.zpak"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "Error: " + read.error().message() + "\n");
  EXPECT_EQ(slurp(dir / "app.zpak"), bytes);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr(".tmp.")));
  }
}

TEST_F(SignTest, UnsignedPackageGetsSigned) {
  // Strip the signature: the same root without it, under its own new id.
  auto package = testing::read_package(dir / "app.zpak");
  ASSERT_TRUE(package) << package.error().message();
  const Digest root_digest{package->package_id.bytes};
  auto root = decode_signed_root(*package->blobs.find(root_digest));
  ASSERT_TRUE(root);
  root->signature.reset();
  BlobMap blobs;
  for (const auto& [digest, bytes] : package->blobs) {
    if (digest == root_digest) continue;
    ASSERT_TRUE(blobs.put_blob(ByteView(bytes)));
  }
  const auto encoding = encode_signed_root(*root);
  ASSERT_TRUE(blobs.put_blob(ByteView(encoding)));
  const std::string unsigned_id = format_package_id(compute_package_id(*root));
  ASSERT_TRUE(write_package(dir / "app.zpak", compute_package_id(*root), blobs));

  EXPECT_THAT(pkg({"inspect", "app.zpak"}).out, HasSubstr("\nsigned: NO\n"));
  EXPECT_EQ(pkg({"verify", "app.zpak"}).out, "FAILED: NotSigned\n");

  ProgramRun r = pkg({"sign", "--identity", "identity.json", "app.zpak"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "re-signed " + unsigned_id + " -> " + id + "\n");
  EXPECT_EQ(pkg({"verify", "app.zpak"}).exit_status, 0);
}

// The file that sign writes from the old file's entries, copied by range, is the one that
// re-signing the package held in memory writes, also from a file laid out otherwise:
// entries out of order, blobs under names that are not their digests, unknown entries.
TEST_F(SignTest, WritesTheFileThatThePackageHeldInMemoryGives) {
  auto package = testing::read_package(dir / "app.zpak");
  ASSERT_TRUE(package) << package.error().message();
  const Digest root_digest{package->package_id.bytes};
  auto root = decode_signed_root(*package->blobs.find(root_digest));
  ASSERT_TRUE(root);
  Bytes odd;
  auto w = tar::Writer::to_bytes(odd);
  ASSERT_TRUE(w.append("zpak.toml", as_bytes(encode_package_descriptor(package->package_id))));
  ASSERT_TRUE(w.append("unknown", as_bytes(std::string_view("dropped"))));
  std::size_t n = 0;
  for (auto it = package->blobs.end(); it != package->blobs.begin();) {
    --it;
    ++n;
    std::string name = n == 2   ? "blobs/not-a-digest"
                       : n == 3 ? "blobs/" + std::string(64, 'f')  // hex, but not its digest
                                : "blobs/" + digest_text(it->first);
    ASSERT_TRUE(w.append(name, it->second));
  }
  ASSERT_TRUE(w.finish());
  write_file(dir / "app.zpak", as_text(odd));

  auto identity = load_identity(dir / "identity.json");
  ASSERT_TRUE(identity);
  root->signature = *sign_with_identity(
      *identity,
      signing_message(root->manifest_hash, root->payload_root_hash, root->publisher_key));
  BlobMap blobs;
  for (const auto& [digest, bytes] : package->blobs) {
    if (digest != root_digest) {
      ASSERT_TRUE(blobs.put_blob(ByteView(bytes)));
    }
  }
  const auto encoding = encode_signed_root(*root);
  ASSERT_TRUE(blobs.put_blob(ByteView(encoding)));
  ASSERT_TRUE(write_package(dir / "expected.zpak", compute_package_id(*root), blobs));

  ProgramRun r = pkg({"sign", "--identity", "identity.json", "app.zpak"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(slurp(dir / "app.zpak"), slurp(dir / "expected.zpak"));
}

// The signed root, the manifest or the collection under a "blobs/" name that is not its
// digest is still found, as in a package read into memory: the same key gives back the
// file that was packed.
TEST_F(SignTest, FindsSmallBlobsUnderNamesThatAreNotTheirDigests) {
  const std::string before = slurp(dir / "app.zpak");
  auto package = testing::read_package(dir / "app.zpak");
  ASSERT_TRUE(package) << package.error().message();
  const Digest root_digest{package->package_id.bytes};
  auto root = decode_signed_root(*package->blobs.find(root_digest));
  ASSERT_TRUE(root);
  for (const Digest& misnamed : {root_digest, root->manifest_hash, root->payload_root_hash}) {
    Bytes odd;
    auto w = tar::Writer::to_bytes(odd);
    ASSERT_TRUE(w.append("zpak.toml", as_bytes(encode_package_descriptor(package->package_id))));
    for (const auto& [digest, bytes] : package->blobs) {
      std::string name =
          "blobs/" + (digest == misnamed ? std::string(64, 'f') : digest_text(digest));
      ASSERT_TRUE(w.append(name, bytes));
    }
    ASSERT_TRUE(w.finish());
    write_file(dir / "app.zpak", as_text(odd));

    ProgramRun r = pkg({"sign", "--identity", "identity.json", "app.zpak"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(slurp(dir / "app.zpak"), before) << digest_text(misnamed);
  }
}

TEST_F(SignTest, DeclaredIdWithoutRootIsRefused) {
  std::string bytes = slurp(dir / "app.zpak");
  edit_tar_entry(bytes, "zpak.toml", [](std::string& body) {
    std::size_t at = body.find("zpak:") + 5;
    body[at] = body[at] == '0' ? '1' : '0';
  });
  write_file(dir / "app.zpak", bytes);
  ProgramRun r = pkg({"sign", "--identity", "identity.json", "app.zpak"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "Error: signed-root blob missing\n");
}

}  // namespace
}  // namespace vesk::testing
