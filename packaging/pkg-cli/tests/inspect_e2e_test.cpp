// inspect: the whole report, put together here from the archive's own entries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sstream>
#include <string>
#include <vector>

#include "package_format/file/package_writer.hpp"
#include "package_format/model/digest.hpp"
#include "package_format/testing/package_fixtures.hpp"
#include "pkg_fixture.hpp"
#include "testing/gnu_tar.hpp"

namespace vesk::testing {
namespace {

std::string blake3(std::string_view bytes) {
  return digest_text(hash_bytes(bytes));
}

TEST_F(PkgTest, InspectPrintsTheWholeReport) {
  const std::string program = "#!/bin/sh\necho hi\n";
  make_app(manifest_text("app", "bin/app"),
           {{"bin/app", program}, {"data/b.txt", "same\n"}, {"data/a.txt", "same\n"}});
  const std::string key = keygen();
  const std::string id = pack("app.zpak", "identity.json");
  const std::string archive = slurp(dir / "app.zpak");
  const std::string manifest = tar_entry_body(archive, "manifest.toml");
  const std::size_t payload_size = program.size() + 10;

  ProgramRun r = pkg({"inspect", "app.zpak"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, fmt::format("package-id: {}\n"
                               "archive-size: {} bytes\n"
                               "manifest-hash: blake3:{}\n"
                               "payload-root-hash: blake3:{}\n"
                               "publisher-identity: ed25519:{}\n"
                               "signed: yes\n"
                               "\n"
                               "--- manifest.toml ---\n"
                               "{}\n"
                               "payload-size: {} bytes\n"
                               "package-overhead: {} bytes\n"
                               "--- payload (3 files) ---\n"
                               "  bin/app  (blake3:{}, {} bytes)\n"
                               "  data/a.txt  (blake3:{}, 5 bytes)\n"
                               "  data/b.txt  (blake3:{}, 5 bytes)\n",
                               id, archive.size(), blake3(manifest),
                               blake3(tar_entry_body(archive, "collection.zrc")), key, manifest,
                               payload_size, archive.size() - payload_size, blake3(program),
                               program.size(), blake3("same\n"), blake3("same\n")));
}

TEST_F(PkgTest, InspectOfAnEmptyPayloadListsNothing) {
  make_app(manifest_text("service", std::nullopt), {});
  pack();
  ProgramRun r = pkg({"inspect", "app.zpak"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::EndsWith("\npayload-size: 0 bytes\npackage-overhead: " +
                                         std::to_string(slurp(dir / "app.zpak").size()) +
                                         " bytes\n--- payload (0 files) ---\n"));
}

// Lines printed before the failure stay printed; the report follows on standard error.
TEST_F(PkgTest, InspectStopsAtAMissingSignedRootAfterItsFirstLines) {
  make_hello_app();
  const std::string id = pack();
  std::string bytes = slurp(dir / "app.zpak");
  edit_tar_entry(bytes, "signed-root", [](std::string& body) { body.back() ^= 1; });
  write_file(dir / "app.zpak", bytes);
  ProgramRun r = pkg({"inspect", "app.zpak"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, fmt::format("package-id: {}\narchive-size: {} bytes\n", id, bytes.size()));
  EXPECT_EQ(r.err, "Error: signed-root blob missing\n");
}

// A changed entry is not found where the signed root says; inspect prints up to the
// section that needs it.
TEST_F(PkgTest, InspectStopsAtTheFirstMissingSection) {
  make_hello_app();
  pack();
  const std::string original = slurp(dir / "app.zpak");
  const std::string manifest = tar_entry_body(original, "manifest.toml");
  struct Case {
    std::string entry;
    std::string last_line;
    std::string report;
  };
  for (const Case& c :
       {Case{"manifest.toml", "signed: yes\n", "Error: manifest blob missing\n"},
        Case{"collection.zrc", manifest + "\n", "Error: collection blob missing\n"}}) {
    std::string bytes = original;
    edit_tar_entry(bytes, c.entry, [](std::string& body) { body.back() ^= 1; });
    write_file(dir / "app.zpak", bytes);
    ProgramRun r = pkg({"inspect", "app.zpak"});
    EXPECT_EQ(r.exit_status, 1) << c.entry;
    EXPECT_THAT(r.out, ::testing::EndsWith(c.last_line)) << c.entry;
    EXPECT_EQ(r.err, c.report) << c.entry;
  }
}

// The paths of a package come from its author: each is listed with its terminal controls
// escaped, as GNU tar lists the payload directory it was packed from. The bidirectional
// controls (a right-to-left override that shows "fdp.exe" as "exe.pdf", an isolate), which
// tar lets through in a UTF-8 locale, are listed as tar lists them in the C locale.
TEST_F(PkgTest, InspectListsPayloadPathsAsGnuTarListsTheirFiles) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    std::string tar_locale;
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      {{{"a\x1b[31mRED", "red"}, {"new\nline", "two\nlines"}, {"sub/tab\there", "t"}},
       "C.UTF-8",
       {"a\\033[31mRED", "new\\nline", "sub/tab\\there"}},
      {{{"rlo\u202Efdp.exe", "x"}, {"sub/lri\u2066x\u2069", "y"}, {"csi\xc2\x9bm", "z"}},
       "C",
       {"csi\\302\\233m", "rlo\\342\\200\\256fdp.exe", "sub/lri\\342\\201\\246x\\342\\201\\251"}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir / "payload");
    make_app(manifest_text("service", std::nullopt), c.files);
    pack();
    ProgramRun r = pkg({"inspect", "app.zpak"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string heading = "--- payload (3 files) ---\n";
    const auto listing = r.out.find(heading);
    ASSERT_NE(listing, std::string::npos) << r.out;
    std::vector<std::string> listed;
    std::istringstream lines(r.out.substr(listing + heading.size()));
    for (std::string line; std::getline(lines, line);) {
      listed.push_back(line.substr(2, line.find("  (blake3:") - 2));
    }
    std::vector<std::string> by_tar = gnu_tar_names(dir / "payload", c.tar_locale);
    std::erase(by_tar, "sub");
    EXPECT_EQ(listed, by_tar);
    EXPECT_EQ(listed, c.listed);
  }
}

// The manifest is shown whole, as the package holds it: its lines and tabs stand, and no
// other control character of a hostile author's reaches the terminal.
TEST_F(PkgTest, InspectShowsTheManifestWithoutItsControlCharacters) {
  const SigningIdentity identity = fixtures::test_identity();
  const auto built = fixtures::build_package(
      "[package]\nid = \"x\x1b]0;owned\x07\"\n\tname = \"n\"\r\n", {{"f", "x"}}, identity);
  // Written as a hostile author would, past the manifest reader that pack would use.
  PackageWrite write;
  write.id = built.id;
  write.held = &built.blobs;
  ASSERT_TRUE(write_package_file(dir / "app.zpak", write));
  ProgramRun r = pkg({"inspect", "app.zpak"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::HasSubstr("\n--- manifest.toml ---\n[package]\n"
                                          "id = \"x\\033]0;owned\\a\"\n\tname = \"n\"\\r\n\n"
                                          "payload-size: 1 bytes\n"));
}

}  // namespace
}  // namespace vesk::testing
