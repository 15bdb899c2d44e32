// Commands that read a package file while another program rewrites it in place (same
// length, its modification time put back, as rsync --inplace or touch -r leave it): the
// file's status never shows the change, so each command judges the bytes it writes by
// their hash, taken in the same read as the write. A command may fail; one that exits 0
// has written only bytes it judged.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "pkg_fixture.hpp"
#include "registry_types/registry_index.hpp"
#include "testing/b3sum.hpp"
#include "testing/in_place_rewriter.hpp"

namespace vesk::testing {
namespace {

namespace fs = std::filesystem;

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
