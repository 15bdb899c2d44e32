/*
 * Tests write_package, which writes a package's id and blob map as a tar archive. The output is
 * byte-identical across runs and is read back by the package reader, load_package and GNU tar. It
 * is bounded by an application size limit. A failed write leaves the target as it was and no
 * temporary behind, and temporaries already present are skipped under numbered names.
 */
#include "package_format/ops/write_package.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "package_format/file/package_writer.hpp"
#include "package_format/ops/load_package.hpp"
#include "package_format/testing/package_fixtures.hpp"
#include "package_format/testing/read_package.hpp"
#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;

using testing::slurp;

class PackageWriterTest : public ::testing::Test {
 protected:
  testing::ScratchDir dir_;
  SigningIdentity identity_ = fixtures::test_identity();
  fs::path out_ = dir_ / "pkg.zpak";

  // Names of every entry in the scratch directory, used to show that no temporary outlives a
  // write.
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    return names;
  }
};

TEST_F(PackageWriterTest, WritesDeterministicallyAndReadsBack) {
  // The manifest's encoded text, used as a payload file so that its digest equals the manifest
  // blob's.
  std::string manifest_text = *encode_manifest(fixtures::app_manifest(identity_));
  // One payload file has the manifest's bytes: it travels once, as manifest.toml.
  auto p = fixtures::build_package(fixtures::app_manifest(identity_),
                                   {{"bin/app", "run"}, {"copy", manifest_text}, {"empty", ""}},
                                   identity_);
  ASSERT_TRUE(write_package(out_, p.id, p.blobs));
  std::string first = slurp(out_);
  ASSERT_TRUE(write_package(dir_ / "again.zpak", p.id, p.blobs));
  // Two writes of the same blobs to different names give identical bytes; the archive opens with
  // the zpak.toml entry's name and fills whole 512-byte tar blocks.
  EXPECT_EQ(first, slurp(dir_ / "again.zpak"));
  EXPECT_EQ(first.substr(0, 9), "zpak.toml");
  EXPECT_EQ(first.size() % 512, 0u);

  auto read = testing::read_package(out_);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->package_id, p.id);
  // Read back, the archive holds as many blobs as were written, each found by its digest.
  EXPECT_EQ(read->blobs.size(), p.blobs.size());
  for (const auto& [digest, bytes] : p.blobs) EXPECT_NE(read->blobs.find(digest), nullptr);

  // load_package parses the same bytes from memory and recovers the id and the manifest the
  // package was built from.
  auto loaded = load_package(as_bytes(first));
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->package_id, p.id);
  EXPECT_EQ(loaded->manifest, fixtures::app_manifest(identity_));
}

TEST_F(PackageWriterTest, GnuTarListsThePackage) {
  auto p =
      fixtures::build_package(fixtures::app_manifest(identity_), {{"bin/app", "run"}}, identity_);
  ASSERT_TRUE(write_package(out_, p.id, p.blobs));
  std::string listing;
  // Runs the system tar through the shell and collects its verbose listing.
  FILE* pipe = ::popen(("tar tvf " + out_.string()).c_str(), "r");
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe)) listing += buf;
  EXPECT_EQ(::pclose(pipe), 0);
  // Entries list as mode 0644 with owner and group 0 and the epoch as their time; zpak.toml holds
  // 96 bytes and signed-root 173.
  EXPECT_TRUE(listing.starts_with("-rw-r--r-- 0/0 ")) << listing;
  EXPECT_NE(listing.find(" 96 1970-01-01 00:00 zpak.toml\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find(" 173 1970-01-01 00:00 signed-root"), std::string::npos);
  // A payload blob is stored under blobs/ followed by its digest text.
  EXPECT_NE(listing.find("blobs/" + digest_text(hash_bytes(std::string_view("run")))),
            std::string::npos);
}

TEST_F(PackageWriterTest, ApplicationSizeLimit) {
  // The archive holds five headers, the bodies padded to blocks and the end marker; the
  // payload is sized so the file lands exactly on the limit, then one block over.
  auto size_for = [&](std::size_t payload) {
    auto p = fixtures::build_package(fixtures::app_manifest(identity_),
                                     {{"bin/app", std::string(payload, 'x')}}, identity_);
    EXPECT_TRUE(write_package(out_, p.id, p.blobs));
    return fs::file_size(out_);
  };
  // base is the file size with a 512-byte payload. Both base and the limit 5242880 are multiples
  // of 512, so a payload of 512 + (5242880 - base) fills whole blocks and lands the file exactly
  // on the limit.
  std::uint64_t base = size_for(512);
  std::size_t fits = 512 + (5242880 - base);
  EXPECT_EQ(size_for(fits), 5242880u);

  // A file already at the target, which the refused write must leave untouched.
  std::ofstream(out_) << "previous";
  auto p = fixtures::build_package(fixtures::app_manifest(identity_),
                                   {{"bin/app", std::string(fits + 1, 'x')}}, identity_);
  auto r = write_package(out_, p.id, p.blobs);
  ASSERT_FALSE(r);
  // One byte more spills into a further 512-byte block: 5242880 + 512 = 5243392, over the limit.
  EXPECT_EQ(r.error().message(), "application zpak is 5243392 bytes; limit is 5242880 bytes");
  EXPECT_EQ(slurp(out_), "previous");
  // Only the earlier file remains: the refused write left no temporary beside it.
  EXPECT_EQ(leftovers(), std::vector<std::string>{"pkg.zpak"});
}

TEST_F(PackageWriterTest, FailuresLeaveNothingBehind) {
  auto p = fixtures::build_package(fixtures::app_manifest(identity_), {}, identity_);
  BlobMap no_manifest = fixtures::without(p.blobs, p.root.manifest_hash);
  // Without the manifest blob the write fails, and the directory stays empty: neither target nor
  // temporary exists afterwards.
  auto r = write_package(out_, p.id, no_manifest);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "manifest blob missing");
  EXPECT_TRUE(leftovers().empty());
}

// A leftover at the temporary's name (a run killed outright, with this pid) makes the write
// take the next free one of "<name>.1", "<name>.2", ... up to ".100", and stays as it was;
// with every one of them taken, the write fails as it did when the first name was all.
TEST_F(PackageWriterTest, TakenTemporaryNamesAreLeftAloneAndTheNextFreeOneTaken) {
  auto p = fixtures::build_package(fixtures::app_manifest(identity_), {}, identity_);
  // The temporary name tried first for this target and this process id; the numbered names follow
  // from it.
  const fs::path first = temporary_package_path(out_, ::getpid());
  auto suffixed = [&](int from, int to) {
    std::vector<std::string> names;
    for (int n = from; n <= to; ++n)
      names.push_back(first.filename().string() + "." + std::to_string(n));
    return names;
  };
  struct Case {
    std::string what;
    std::vector<std::string> taken;  // beside the first name
    bool written;
  };
  const Case cases[] = {
      {"the first taken, and some after it", {suffixed(1, 1)[0], suffixed(3, 3)[0]}, true},
      {"all but the last", suffixed(1, 99), true},
      {"all", suffixed(1, 100), false},
  };
  for (const Case& c : cases) {
    // A fresh directory per case, so names taken in one case do not carry into the next.
    testing::ScratchDir dir;
    const fs::path out = dir / out_.filename();
    std::vector<std::string> taken = c.taken;
    taken.push_back(first.filename());
    // Every taken name, the unsuffixed first one included, gets content naming itself, so any
    // overwrite shows.
    for (const auto& name : taken) std::ofstream(dir / name) << "left by " << name;
    auto r = write_package(out, p.id, p.blobs);
    EXPECT_EQ(r.has_value(), c.written) << c.what;
    if (!r) {
      // With no name free, the error names the first temporary path, not the last one tried.
      EXPECT_EQ(r.error().message(),
                "create temporary package " + (dir / first.filename()).string())
          << c.what;
    }
    for (const auto& name : taken) EXPECT_EQ(slurp(dir / name), "left by " + name) << c.what;
    if (c.written) taken.push_back(out.filename());
    std::sort(taken.begin(), taken.end());
    // The directory then holds exactly the taken names, plus the target when the write succeeded.
    EXPECT_EQ(dir.names(), taken) << c.what;
  }
}
}  // namespace
}  // namespace vesk
