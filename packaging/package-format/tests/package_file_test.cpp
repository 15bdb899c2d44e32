/*
 * Tests `PackageFile`, the streamed reader of a package file. It keeps small blobs as bytes and
 * payload blobs by their place in the file. Truncated files must give the tar reader's error in
 * every reader, indexing must match the written blobs in each payload mode, and later reads must
 * refuse a file that changed after it was indexed. A fixture writes a package with a 700-byte and
 * a 3-byte payload before each test.
 */
#include "package_format/package_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "package_format/load_package.hpp"
#include "package_format/package_writer.hpp"
#include "package_format/read_package.hpp"
#include "package_format/testing/package_fixtures.hpp"
#include "support/tar/reader.hpp"
#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using Payload = PackageFile::Payload;

using testing::slurp;

// Truncates before writing, so a shorter write never leaves old bytes at the end.
void spill(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

// Where each entry of an archive starts, its header included, and where it ends, its
// padding included.
std::vector<std::pair<std::size_t, std::size_t>> entry_spans(const std::string& archive) {
  // Example: an entry with a 700-byte body spans 512 + (700 + 511) / 512 * 512 = 512 + 1024 = 1536
  // bytes. Reading stops at the end marker or at the first error.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t at = 0;
  tar::Reader reader = tar::Reader::over_bytes(as_bytes(archive));
  while (true) {
    auto entry = reader.next();
    if (!entry || !*entry) break;
    std::size_t end = at + 512 + ((*entry)->size + 511) / 512 * 512;
    spans.emplace_back(at, end);
    at = end;
  }
  return spans;
}

class PackageFileTest : public ::testing::Test {
 protected:
  testing::ScratchDir dir_;
  fs::path file_ = dir_ / "pkg.zpak";
  SigningIdentity identity_ = fixtures::test_identity();
  fixtures::BuiltPackage package_ =
      fixtures::build_package(fixtures::app_manifest(identity_),
                              {{"bin/app", std::string(700, 'a')}, {"share/b", "bee"}}, identity_);

  void SetUp() override { ASSERT_TRUE(write_package(file_, package_.id, package_.blobs)); }
};

// Every cut of a package file inside an entry, the descriptor's body included, is the tar
// reader's truncation error of that entry, for every reader; no cut is read as bad TOML.
TEST_F(PackageFileTest, EveryCutInsideAnEntryIsItsTruncation) {
  const std::string whole = slurp(file_);
  const auto spans = entry_spans(whole);
  // With two payload files the archive holds six entries.
  ASSERT_EQ(spans.size(), 6u);
  fs::path cut = dir_ / "cut.zpak";
  // Lengths up to the end of the last entry are tried; the end marker itself is not cut.
  for (std::size_t length = 1; length < spans.back().second; ++length) {
    std::string expected;
    for (const auto& [start, end] : spans) {
      if (length > start && length < end) {
        expected =
            length - start < 512 ? "failed to read entire block" : "unexpected EOF during skip";
      }
    }
    if (expected.empty()) continue;  // an archive may end between entries
    const std::string bytes = whole.substr(0, length);
    spill(cut, bytes);
    for (Payload mode : {Payload::Skip, Payload::Hash}) {
      auto read = PackageFile::open(cut, mode);
      ASSERT_FALSE(read) << length;
      EXPECT_EQ(read.error(), Error(expected)) << length;
    }
    auto held = read_package(cut);
    ASSERT_FALSE(held) << length;
    EXPECT_EQ(held.error(), Error(expected)) << length;
    auto loaded = load_package(as_bytes(bytes));
    ASSERT_FALSE(loaded) << length;
    // `load_package` wraps the tar error as a cause of its own message.
    EXPECT_EQ(loaded.error(), Error("read zpak tar entry", {expected})) << length;
  }
}

TEST_F(PackageFileTest, IndexesSmallBlobsWholeAndPayloadByPlace) {
  for (Payload mode : {Payload::Skip, Payload::Hash, Payload::HashAll}) {
    auto file = PackageFile::open(file_, mode);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file->package_id(), package_.id);
    // Three small blobs are kept whole and the two payload files are kept by place, in every mode.
    EXPECT_EQ(file->held().size(), 3u);
    EXPECT_EQ(file->payload().size(), 2u);
    for (const auto& [digest, bytes] : package_.blobs) {
      auto got = file->get_blob(digest);
      ASSERT_TRUE(got && *got);
      EXPECT_EQ(**got, bytes);
      EXPECT_EQ(*file->blob_size(digest), std::optional<std::uint64_t>(bytes.size()));
    }
    // Only `HashAll` hashes the whole file, and the result must equal the digest of its bytes.
    EXPECT_EQ(file->file_digest().has_value(), mode == Payload::HashAll);
    if (mode == Payload::HashAll) {
      EXPECT_EQ(*file->file_digest(), hash_bytes(as_bytes(slurp(file_))));
    }
  }
}

// Each way of reading the file again after it was indexed fails on a file that moved
// under it, never handing out a mix of the two versions.
TEST_F(PackageFileTest, AFileChangedAfterIndexingIsRefused) {
  // `put_blob` is used for the digest of the 700-byte payload it returns; that blob is read back
  // after each change.
  const Digest payload = package_.blobs.put_blob(as_bytes(std::string(700, 'a'))).value();
  const std::string changed = "package file changed while it was read";
  const struct {
    const char* name;
    std::function<void()> change;
  } changes[] = {
      {"shortened", [&] { fs::resize_file(file_, 2048); }},
      {"lengthened", [&] { fs::resize_file(file_, fs::file_size(file_) + 512); }},
      {"rewritten",
       [&] {
         std::string bytes = slurp(file_);
         bytes[bytes.find(std::string(700, 'a'))] = 'b';
         spill(file_, bytes);
         // The size stays the same; UTIME_OMIT keeps the access time, and the modification time is
         // set to one second after the epoch.
         struct timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};
         ::utimensat(AT_FDCWD, file_.c_str(), times, 0);
       }},
  };
  for (const auto& c : changes) {
    // The package is written fresh each round, since the previous change damaged it.
    ASSERT_TRUE(write_package(file_, package_.id, package_.blobs));
    auto file = PackageFile::open(file_, Payload::Skip);
    ASSERT_TRUE(file);
    c.change();
    auto same = file->check_unchanged();
    ASSERT_FALSE(same) << c.name;
    EXPECT_EQ(same.error(), Error(changed)) << c.name;
    // For a lengthened file only `check_unchanged` is required to refuse.
    if (std::string(c.name) != "lengthened") {
      auto got = file->get_blob(payload);
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().io_message, changed) << c.name;
      auto checked = file->check_blobs({&payload, 1});
      EXPECT_NE(checked.checks[0], BlobSource::BlobCheck::Matches) << c.name;
      fs::path copy = dir_ / "copy.zpak";
      // Copying from the indexed file must fail and leave no copy behind.
      auto written = write_package_from_file(copy, package_.id, file->held(), *file, Digest{});
      ASSERT_FALSE(written) << c.name;
      EXPECT_FALSE(fs::exists(copy)) << c.name;
    }
  }
}

}  // namespace
}  // namespace vesk
