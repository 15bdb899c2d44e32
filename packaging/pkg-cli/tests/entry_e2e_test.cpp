/*
 * Runs the built program on a package packed with a fresh key: entry prints the JSON, which
 * carries keygen's printed key and the package id after its first five characters, and names the
 * entry on standard error. A file that is no package exits 1 with a one-line error.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "pkg_fixture.hpp"

namespace vesk::testing {
namespace {

class EntryE2e : public PkgTest {};

TEST_F(EntryE2e, PrintsTheEntryAndNamesItOnStandardError) {
  std::string key = keygen("id.json");
  make_hello_app();
  std::string id = pack("hello.zpak", "id.json");
  auto r = pkg(
      {"entry", "--url", "https://dl.example/hello.zpak", "--identity", "id.json", "hello.zpak"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("{\n  \"package_id\": \"org.example.hello\",\n")) << r.out;
  EXPECT_NE(r.out.find(fmt::format("\"publisher_pubkey_hex\": \"{}\"", key)), std::string::npos);
  EXPECT_NE(r.out.find(fmt::format("\"zpak_root_hash_hex\": \"{}\"", id.substr(5))),
            std::string::npos);
  EXPECT_TRUE(r.out.ends_with("\n}\n"));
  EXPECT_EQ(r.err, "entry: org.example.hello@1.0.0 -> https://dl.example/hello.zpak\n");
}

TEST_F(EntryE2e, ReportsAFileThatIsNoPackage) {
  write_file(dir / "junk.zpak", "junk");
  auto r = pkg({"entry", "--url", "u", "junk.zpak"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: load zpak: ")) << r.err;
  EXPECT_EQ(r.err.find("Caused by:"), std::string::npos);
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace vesk::testing
