/*
 * Runs run_entry directly, with string writers in place of the terminal, against a service package
 * that each test packs into svc.zpak with publisher key 1. run captures the result and both texts;
 * args always points at that one file and a fixed URL, so a test packs first and then runs. The
 * printed JSON is checked against an entry rebuilt by expected_entry, the progress line against
 * its exact text, and failures against the whole Error with its causes.
 */
#include "pkg_cli/entry_command.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "package_format/model/keys.hpp"
#include "publish_fixture.hpp"
#include "registry_types/registry_entry.hpp"
#include "support/core/hex.hpp"
#include "support/json/reader.hpp"

namespace vesk {
namespace {

using fixtures::identity_of;
using fixtures::pack_file;
using fixtures::service_manifest;
using fixtures::write_identity;

// The result and both texts are kept together so a failing run can still be checked for having
// printed nothing.
struct EntryRun {
  Result<void> result;
  std::string out;
  std::string err;
};

class EntryCommand : public ::testing::Test {
 protected:
  // Fresh writers on each call, so out and err hold only this run's text.
  EntryRun run(Command::Entry args) {
    StringWriter out, err;
    auto result = run_entry(args, out, err);
    return {result, out.text(), err.text()};
  }
  // The query string in the URL must come back unchanged in both the JSON and the progress line.
  Command::Entry args(std::optional<std::filesystem::path> identity) const {
    return {"https://dl.example/app.zpak?x=1", identity, dir_ / "svc.zpak"};
  }
  std::filesystem::path packed(const Manifest& manifest) {
    return pack_file(dir_ / "svc.zpak", manifest, publisher_).path;
  }

  testing::ScratchDir dir_;
  SigningIdentity publisher_ = identity_of(1);
};

// The printed entry filled in again from what the command knows, to compare whole.
RegistryEntry expected_entry(const std::string& json, const std::string& name,
                             std::vector<std::string> categories, const fixtures::PackedFile& p,
                             const SigningIdentity& key) {
  // The command stamps its own time, so updated_at_unix is read back from the printed JSON; every
  // other field comes from what the test knows, which makes the comparison cover the whole entry
  // but the clock.
  json::Reader reader(json);
  std::uint64_t updated = 0;
  EXPECT_TRUE(reader.begin_object());
  // The loop ends on a failed read or when no key is left; every member but the time is skipped.
  while (auto k = reader.next_key()) {
    if (!*k) break;
    if (**k == "updated_at_unix") {
      updated = reader.read_number()->unsigned_value;
    } else {
      (void)reader.skip_value();
    }
  }
  RegistryEntry e;
  e.package_id = "org.example.svc";
  e.name = name;
  e.categories = std::move(categories);
  e.publisher_pubkey_hex = encode_hex(key.public_key());
  e.versions.push_back({"1.0.0", "https://dl.example/app.zpak?x=1", encode_hex(p.id.bytes),
                        std::filesystem::file_size(p.path), updated});
  e.updated_at_unix = updated;
  // The comparison holds only if signing the same fields with the same key gives the printed
  // signature again.
  sign_registry_entry(e, key);
  return e;
}

TEST_F(EntryCommand, PrintsTheSignedEntryOfThePackage) {
  struct Case {
    std::optional<std::string> name, category;
    std::string shown_name;
    std::vector<std::string> categories;
  };
  // An absent name shows the package id and no categories; empty name and category stay empty, the
  // category as a one-element list holding the empty string.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "org.example.svc", {}},
      {"", "", "", {""}},
      {"Service", "utility", "Service", {"utility"}},
  };
  auto identity = write_identity(dir_ / "id.json", publisher_);
  for (const auto& c : cases) {
    Manifest m = service_manifest(publisher_);
    m.package.name = c.name;
    m.package.category = c.category;
    auto p = pack_file(dir_ / "svc.zpak", m, publisher_);
    auto r = run(args(identity));
    ASSERT_TRUE(r.result) << r.result.error().message();
    RegistryEntry expected = expected_entry(r.out, c.shown_name, c.categories, p, publisher_);
    EXPECT_EQ(r.out, write_registry_entry_json(expected) + "\n");
    EXPECT_EQ(r.err, "entry: org.example.svc@1.0.0 -> https://dl.example/app.zpak?x=1\n");
  }
}

// The package id and version are the author's own texts: their control characters are
// escaped on the progress line, and a huge one is cut (the JSON escapes them its own way).
TEST_F(EntryCommand, ShowsThePackageIdAndVersionWithoutControlCharacters) {
  auto identity = write_identity(dir_ / "id.json", publisher_);
  for (const auto& c : fixtures::hostile_names()) {
    fixtures::crafted_file(
        dir_ / "svc.zpak",
        fixtures::manifest_for(publisher_, PackageKind::Service, c.id, c.version), publisher_);
    auto r = run(args(identity));
    ASSERT_TRUE(r.result) << r.result.error().message();
    EXPECT_EQ(r.err, "entry: " + c.shown + " -> https://dl.example/app.zpak?x=1\n");
  }
}

TEST_F(EntryCommand, PrintsAbsentLinksAsNull) {
  packed(service_manifest(publisher_));
  auto r = run(args(std::nullopt));
  ASSERT_TRUE(r.result);
  EXPECT_NE(r.out.find("\"description\": \"\","), std::string::npos);
  EXPECT_NE(r.out.find("\"icon_url\": null,"), std::string::npos);
  EXPECT_NE(r.out.find("\"source_url\": null,"), std::string::npos);
  EXPECT_NE(r.out.find("\"homepage\": null,"), std::string::npos);
}

TEST_F(EntryCommand, SignsWithAFreshKeyWhenNoneIsNamed) {
  packed(service_manifest(publisher_));
  auto first = run(args(std::nullopt));
  auto second = run(args(std::nullopt));
  ASSERT_TRUE(first.result && second.result);
  auto key_line = [](const std::string& json) {
    auto at = json.find("\"publisher_pubkey_hex\"");
    return json.substr(at, json.find('\n', at) - at);
  };
  EXPECT_NE(key_line(first.out), key_line(second.out));
  EXPECT_EQ(key_line(first.out).find(encode_hex(publisher_.public_key())), std::string::npos);
}

TEST_F(EntryCommand, DescribesAPackageSignedByAnotherKey) {
  auto other = write_identity(dir_ / "other.json", identity_of(2));
  packed(service_manifest(publisher_));
  auto r = run(args(other));
  ASSERT_TRUE(r.result);
  EXPECT_NE(r.out.find(encode_hex(identity_of(2).public_key())), std::string::npos);
}

// The order of the reports shows the order of the reads: with both files missing the package read
// fails first, its OS error as the cause; with a junk package and a 62-hex-digit key (31 bytes)
// the identity fails first, so it is loaded before the package is parsed.
TEST_F(EntryCommand, ReportsWhatItCannotRead) {
  testing::write_file(dir_ / "short.json",
                      "{\"secret_key_hex\": \"" + std::string(62, 'a') + "\"}");
  testing::write_file(dir_ / "junk.zpak", "not a package");
  struct Case {
    std::filesystem::path file;
    std::optional<std::filesystem::path> identity;
    Error error;
  };
  const Case cases[] = {
      {dir_ / "missing.zpak", dir_ / "missing.json",
       Error(fmt::format("read {}", (dir_ / "missing.zpak").string()),
             {"No such file or directory (os error 2)"})},
      {dir_ / "junk.zpak", dir_ / "short.json", Error("identity secret-key must be 32 bytes")},
  };
  for (const auto& c : cases) {
    auto r = run({"u", c.identity, c.file});
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error(), c.error);
    EXPECT_EQ(r.out, "");
  }
  // With no identity named, the junk file is what fails, and the report carries no causes.
  auto junk = run({"u", std::nullopt, dir_ / "junk.zpak"});
  ASSERT_FALSE(junk.result);
  EXPECT_TRUE(junk.result.error().message().starts_with("load zpak: "));
  EXPECT_TRUE(junk.result.error().causes().empty());
}

}  // namespace
}  // namespace vesk
