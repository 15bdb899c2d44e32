// inspect: the whole report, put together here from the archive's own entries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "package_format/model/digest.hpp"
#include "pkg_fixture.hpp"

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

}  // namespace
}  // namespace vesk::testing
