// A "blobs/" name is no digest: every command judges the bodies of a package file as
// reading it into memory does, whatever an author put under which name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "package_format/model/package_descriptor.hpp"
#include "package_format/model/signed_root.hpp"
#include "package_format/testing/read_package.hpp"
#include "pkg_fixture.hpp"
#include "support/tar/header.hpp"
#include "support/tar/writer.hpp"

namespace vesk {
namespace {

using ::testing::HasSubstr;
using testing::ProgramRun;
using testing::slurp;

class DecoyEntriesTest : public testing::PkgTest {
 protected:
  void SetUp() override {
    keygen();
    make_hello_app();
    id_ = pack("app.zpak", "identity.json");
    auto package = testing::read_package(dir / "app.zpak");
    ASSERT_TRUE(package) << package.error().message();
    package_ = std::move(*package);
    auto root = decode_signed_root(*package_.blobs.find(Digest{package_.package_id.bytes}));
    ASSERT_TRUE(root);
    root_ = *root;
  }

  std::string body(const Digest& digest) const {
    return std::string(as_text(*package_.blobs.find(digest)));
  }
  static std::string blob_name(const Digest& digest) { return "blobs/" + digest_text(digest); }
  Digest program() const { return hash_bytes(std::string_view("#!/bin/sh\necho hello\n")); }
  Digest greeting() const { return hash_bytes(std::string_view("hello\n")); }

  struct Entry {
    std::string name;
    std::string body;
    bool directory = false;
  };
  // The package file with these entries after the head the writer writes.
  void write_with(const std::vector<Entry>& payload, bool manifest_entry = true) {
    Bytes archive;
    auto w = tar::Writer::to_bytes(archive);
    std::vector<Entry> entries = {{"zpak.toml", encode_package_descriptor(package_.package_id)},
                                  {"signed-root", body(Digest{package_.package_id.bytes})}};
    if (manifest_entry) entries.push_back({"manifest.toml", body(root_.manifest_hash)});
    entries.push_back({"collection.zrc", body(root_.payload_root_hash)});
    entries.insert(entries.end(), payload.begin(), payload.end());
    for (const Entry& e : entries) {
      const std::size_t at = archive.size();
      ASSERT_TRUE(w.append(e.name, as_bytes(e.body)));
      if (!e.directory) continue;
      archive[at + tar::kTypeflag.offset] = '5';
      tar::Block header;
      std::copy_n(archive.begin() + static_cast<std::ptrdiff_t>(at), 512, header.begin());
      const std::string sum = fmt::format("{:07o}", tar::header_checksum(header));
      std::copy_n(sum.c_str(), 8, archive.begin() + static_cast<std::ptrdiff_t>(at + 148));
    }
    ASSERT_TRUE(w.finish());
    testing::write_file(dir / "app.zpak", as_text(archive));
  }

  std::string id_;
  testing::ReadPackage package_;
  SignedRoot root_;
};

// A body under the name of a blob, in front of that blob's own entry, takes nothing away:
// the package verifies, re-signs to a package that verifies, and unpacks whole.
TEST_F(DecoyEntriesTest, ABodyInFrontOfTheBlobOfItsNameTakesNothingAway) {
  const struct {
    const char* name;
    Entry decoy;
  } cases[] = {
      {"empty body", {blob_name(program()), ""}},
      {"other bytes", {blob_name(program()), "not the program"}},
      {"directory", {blob_name(program()), "", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_with({c.decoy,
                {blob_name(program()), "#!/bin/sh\necho hello\n"},
                {blob_name(greeting()), "hello\n"}});
    EXPECT_EQ(pkg({"verify", "app.zpak"}).exit_status, 0);
    ProgramRun sign = pkg({"sign", "--identity", "identity.json", "app.zpak"});
    ASSERT_EQ(sign.exit_status, 0) << sign.err;
    ProgramRun verify = pkg({"verify", "app.zpak"});
    EXPECT_EQ(verify.exit_status, 0) << verify.out;
    std::filesystem::remove_all(dir / "out");
    ProgramRun unpack = pkg({"unpack", "--dest", "out", "app.zpak"});
    ASSERT_EQ(unpack.exit_status, 0) << unpack.err;
    EXPECT_EQ(slurp(dir / "out/bin/hello"), "#!/bin/sh\necho hello\n");
  }
}

// inspect shows the length of the bytes a digest names, not of a body that only bears
// its name: a blob that is not there counts for nothing.
TEST_F(DecoyEntriesTest, InspectShowsTheSizesOfTheBytesDigestsName) {
  write_with({{blob_name(program()), "other bytes, longer than the program is"},
              {blob_name(greeting()), "hello\n"}});
  ProgramRun inspect = pkg({"inspect", "app.zpak"});
  ASSERT_EQ(inspect.exit_status, 0) << inspect.err;
  EXPECT_THAT(inspect.out, HasSubstr("payload-size: 6 bytes\n"));
  EXPECT_THAT(inspect.out, HasSubstr(fmt::format("  bin/hello  (blake3:{}, 0 bytes)\n",
                                                 digest_text(program()))));
  EXPECT_THAT(inspect.out, HasSubstr(fmt::format("  share/greeting.txt  (blake3:{}, 6 bytes)\n",
                                                 digest_text(greeting()))));
  EXPECT_EQ(pkg({"verify", "app.zpak"}).out,
            "FAILED: MissingPayloadBlob { path: \"bin/hello\" }\n");

  // Two names swapped swap nothing.
  write_with(
      {{blob_name(program()), "hello\n"}, {blob_name(greeting()), "#!/bin/sh\necho hello\n"}});
  inspect = pkg({"inspect", "app.zpak"});
  EXPECT_THAT(inspect.out, HasSubstr(fmt::format("  bin/hello  (blake3:{}, 21 bytes)\n",
                                                 digest_text(program()))));
  EXPECT_EQ(pkg({"verify", "app.zpak"}).exit_status, 0);
}

// Junk under the manifest's digest and the manifest under another name: it is found by
// its bytes, by every command.
TEST_F(DecoyEntriesTest, JunkUnderTheManifestsNameHidesNothing) {
  write_with({{blob_name(root_.manifest_hash), "junk"},
              {"blobs/elsewhere", body(root_.manifest_hash)},
              {blob_name(program()), "#!/bin/sh\necho hello\n"},
              {blob_name(greeting()), "hello\n"}},
             false);
  EXPECT_EQ(pkg({"verify", "app.zpak"}).exit_status, 0);
  ProgramRun inspect = pkg({"inspect", "app.zpak"});
  EXPECT_EQ(inspect.exit_status, 0) << inspect.err;
  EXPECT_THAT(inspect.out, HasSubstr("--- manifest.toml ---\n"));
  ProgramRun entry = pkg({"entry", "--url", "https://example.org/app.zpak", "--identity",
                          "identity.json", "app.zpak"});
  EXPECT_EQ(entry.exit_status, 0) << entry.err;
  ProgramRun sign = pkg({"sign", "--identity", "identity.json", "app.zpak"});
  EXPECT_EQ(sign.exit_status, 0) << sign.err;
  EXPECT_EQ(sign.err, "re-signed " + id_ + " -> " + id_ + "\n");
  EXPECT_EQ(pkg({"verify", "app.zpak"}).exit_status, 0);
}

}  // namespace
}  // namespace vesk
