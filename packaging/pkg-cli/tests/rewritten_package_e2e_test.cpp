// Commands that read a package file while another program rewrites it in place (same
// length, its modification time put back, as rsync --inplace or touch -r leave it): only
// the file's change time shows the rewrite, so each command judges the bytes it writes by
// their hash, taken in the same read as the write, and the file's status, change time
// included, after its last read. A command may fail; one that exits 0 has written only
// bytes it judged, and one whose file was rewritten while it read it fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "pkg_fixture.hpp"
#include "registry_types/index_entry.hpp"
#include "registry_types/registry_index.hpp"
#include "testing/b3sum.hpp"
#include "testing/changing_file.hpp"
#include "testing/in_place_rewriter.hpp"

namespace vesk::testing {
namespace {

namespace fs = std::filesystem;

using ::testing::HasSubstr;
using Payload = std::map<std::string, std::string>;

// The runs of a command while the file is rewritten: in some a rewrite lands between the
// command's reads.
constexpr int kRuns = 24;

class RewrittenPackage : public PkgTest {
 protected:
  void SetUp() override {
    keygen("id.json");
    // The two versions differ in every byte of two files of the same sizes, so that the
    // package files have the same length and a torn copy is neither version.
    for (char fill : {'a', 'b'}) {
      Payload payload{{"bin/app", "#!/bin/sh\n"},
                      {"share/big", std::string(3 << 20, fill)},
                      {"share/small", std::string(70'000, static_cast<char>(fill + 2))}};
      fs::remove_all(dir / "payload");
      make_app(manifest_text("service", "bin/app"), {payload.begin(), payload.end()});
      pack("app.zpak", "id.json");
      versions_.push_back(slurp(dir / "app.zpak"));
      payloads_.push_back(std::move(payload));
    }
    ASSERT_EQ(versions_[0].size(), versions_[1].size());
    ASSERT_NE(versions_[0], versions_[1]);
    write_file(dir / "app.zpak", versions_[0]);
  }

  // Rewrites the package file once each time a command opens it, at any moment of its
  // reading.
  InPlaceRewriter rewriter() {
    return InPlaceRewriter(dir / "app.zpak", versions_, InPlaceRewriter::When::EachOpening);
  }

  // The files below `root`, by their paths relative to it.
  static Payload files_below(const fs::path& root) {
    Payload files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) {
        files[fs::relative(entry.path(), root).string()] = slurp(entry.path());
      }
    }
    return files;
  }

  std::vector<std::string> versions_;
  std::vector<Payload> payloads_;
};

// Each command that writes, signs or judges from the package file, the file rewritten by
// another program at the moment that matters: while the command reads it, or (for sign)
// between the reading that judged it and the copy of its bodies by range into the new
// file. Only its change time shows the rewrite; each command fails so, and leaves no
// temporary and no index behind.
TEST_F(RewrittenPackage, ACommandWhoseFileIsRewrittenWhileItReadsFails) {
  const std::uint64_t half = versions_[0].size() / 2;
  const struct {
    std::vector<std::string> args;
    const char* step;
  } cases[] = {
      {{"sign", "--identity", "id.json", "app.zpak"}, "copy"},
      {{"sign", "--identity", "id.json", "app.zpak"}, "read"},
      {{"publish", "--registry", "reg", "--identity", "id.json", "--dry-run", "app.zpak"}, "read"},
      {{"publish", "--registry", "reg", "--identity", "id.json", "app.zpak"}, "read"},
      {{"entry", "--url", "https://dl.example/app.zpak", "--identity", "id.json", "app.zpak"},
       "read"},
      {{"unpack", "--dest", "out", "app.zpak"}, "read"},
      {{"verify", "app.zpak"}, "read"},
  };
  write_file(dir / "other.zpak", versions_[1]);
  for (const auto& c : cases) {
    std::string name = c.step;
    for (const std::string& arg : c.args) name += " " + arg;
    write_file(dir / "app.zpak", versions_[0]);
    fs::remove_all(dir / "reg");
    fs::remove_all(dir / "out");
    ProgramRun r = pkg(c.args, {.env = environment_with_changing_file(
                                    {c.step, dir / "app.zpak", dir / "other.zpak", half})});
    EXPECT_EQ(r.exit_status, 1) << name << ": " << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("changed while it was read")) << name;
    EXPECT_EQ(r.out, "") << name;
    // The rewrite happened, and the file holds what the other program wrote.
    EXPECT_TRUE(slurp(dir / "app.zpak") == versions_[1]) << name;
    for (const auto& entry : fs::directory_iterator(dir)) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos)
          << name << ": " << entry.path();
    }
    EXPECT_FALSE(fs::exists(dir / "reg/index.json")) << name;
  }
}

// An unpack that succeeds wrote one whole version of the payload.
TEST_F(RewrittenPackage, UnpackWritesOnlyBodiesThatHashToTheirDigests) {
  const std::vector<std::string> unpack{"unpack", "--dest", "out", "app.zpak"};
  auto rewriting = rewriter();
  for (int run = 0; run < kRuns; ++run) {
    fs::remove_all(dir / "out");
    ProgramRun r = pkg(unpack);
    if (r.exit_status != 0) continue;
    Payload written = files_below(dir / "out");
    written.erase("manifest.toml");
    EXPECT_TRUE(written == payloads_[0] || written == payloads_[1])
        << "run " << run << ": the files unpacked are neither version";
  }
}

// A dry run that succeeds printed an entry for one version: the hash of that version's
// whole file beside its own package id.
TEST_F(RewrittenPackage, DryRunDescribesOneVersion) {
  const std::vector<std::string> dry_run{"publish", "--registry", "reg",     "--identity",
                                         "id.json", "--dry-run",  "app.zpak"};
  std::vector<std::string> ids;
  for (const std::string& version : versions_) {
    write_file(dir / "v.zpak", version);
    ids.push_back(package_id_in(pkg({"unpack", "--dest", "v", "v.zpak"}).err));
  }
  auto rewriting = rewriter();
  for (int run = 0; run < kRuns; ++run) {
    ProgramRun r = pkg(dry_run);
    if (r.exit_status != 0) continue;
    auto entry = parse_index_entry_json(r.out);
    ASSERT_TRUE(entry) << r.out;
    const std::size_t v = entry->package_id == ids[0] ? 0 : 1;
    EXPECT_EQ(entry->package_id, ids[v]) << "run " << run;
    write_file(dir / "v.zpak", versions_[v]);
    EXPECT_EQ(entry->zpak_hash, b3sum(dir / "v.zpak")) << "run " << run;
  }
}

// A publish that succeeds stored a blob that hashes to its name and verifies, and the
// index lists only blobs that the store holds under their own hash.
TEST_F(RewrittenPackage, PublishStoresOnlyABlobThatHashesToItsName) {
  const std::vector<std::string> publish{"publish",    "--registry", "reg",
                                         "--identity", "id.json",    "app.zpak"};
  auto rewriting = rewriter();
  for (int run = 0; run < kRuns; ++run) {
    fs::remove_all(dir / "reg");
    ProgramRun r = pkg(publish);
    if (r.exit_status != 0) continue;
    const fs::path data = dir / "reg/blobs/data";
    for (const auto& blob : fs::directory_iterator(data)) {
      const std::string name = blob.path().filename().string();
      EXPECT_EQ(b3sum(blob.path()), name) << "run " << run;
      EXPECT_EQ(pkg({"verify", blob.path().string()}).exit_status, 0) << "run " << run;
    }
    auto index = parse_registry_index_json(slurp(dir / "reg/index.json"));
    ASSERT_TRUE(index) << index.error().text();
    for (const auto& entry : index->packages) {
      EXPECT_EQ(b3sum(data / entry.zpak_hash), entry.zpak_hash) << "run " << run;
    }
  }
}

}  // namespace
}  // namespace vesk::testing
