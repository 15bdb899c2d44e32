// The pass reads the file a block at a time and hashes bodies on the workers: bodies and
// headers that cross block edges, cut files and a file that shrinks under the pass must
// read as the file read into memory does.

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "package_format/file/package_file.hpp"
#include "package_format/ops/write_package.hpp"
#include "package_format/testing/package_fixtures.hpp"
#include "package_format/testing/read_package.hpp"
#include "support/core/io_block.hpp"
#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using Payload = PackageFile::Payload;

using testing::slurp;

// Bytes that differ at every offset and from body to body, so a piece taken from the
// wrong block or the wrong place changes the digest.
std::string varied(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

// What the streamed reader found and what reading the file into memory finds: the same
// error, or the same id and bodies.
void expect_as_in_memory(const fs::path& file, Payload mode) {
  auto memory = testing::read_package(file);
  auto streamed = PackageFile::open(file, mode);
  ASSERT_EQ(bool(streamed), bool(memory));
  if (!memory) {
    EXPECT_EQ(streamed.error(), memory.error());
    return;
  }
  EXPECT_EQ(streamed->package_id(), memory->package_id);
  std::map<Digest, std::uint64_t> found, expected;
  for (const auto& [digest, bytes] : streamed->held()) found.emplace(digest, bytes.size());
  for (const auto& body : streamed->payload()) found.emplace(body.digest, body.place.size);
  for (const auto& [digest, bytes] : memory->blobs) expected.emplace(digest, bytes.size());
  EXPECT_EQ(found, expected);
  for (const auto& [digest, bytes] : memory->blobs) {
    auto got = streamed->get_blob(digest);
    ASSERT_TRUE(got && *got);
    EXPECT_TRUE(**got == bytes);
  }
  if (mode == Payload::HashAll) {
    EXPECT_EQ(*streamed->file_digest(), hash_bytes(slurp(file)));
  }
}

class PackageFilePassTest : public ::testing::Test {
 protected:
  testing::ScratchDir dir_;
  fs::path file_ = dir_ / "pkg.zpak";
  SigningIdentity identity_ = fixtures::test_identity();

  // Bodies of sizes around the block size, one larger than several blocks, and enough
  // small ones before them that headers fall across block edges.
  fixtures::BuiltPackage write_varied_package() {
    std::map<std::string, std::string> files;
    const std::size_t sizes[] = {1,     511,          512,      513,          4097,
                                 70000, kIoBlock - 1, kIoBlock, kIoBlock + 1, 3 * kIoBlock + 700};
    unsigned seed = 0;
    for (std::size_t size : sizes) {
      files["f" + std::to_string(seed + 1)] = varied(size, seed);
      ++seed;
    }
    for (int i = 0; i < 300; ++i) files["small/" + std::to_string(i)] = varied(1000 + i, seed++);
    files["bin/app"] = "#!/bin/sh\n";
    auto package = fixtures::build_package(fixtures::app_manifest(identity_), files, identity_);
    EXPECT_TRUE(write_package(file_, package.id, package.blobs));
    return package;
  }
};

TEST_F(PackageFilePassTest, BodiesAcrossBlockEdgesReadAsInMemory) {
  const fixtures::BuiltPackage package = write_varied_package();
  for (Payload mode : {Payload::Hash, Payload::HashAll}) {
    SCOPED_TRACE(::testing::Message() << "mode " << int(mode));
    expect_as_in_memory(file_, mode);
  }
  auto skipped = PackageFile::open(file_, Payload::Skip);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->package_id(), package.id);
  EXPECT_EQ(skipped->held().size(), 3u);
}

// Every cut of a file reads as it does in memory: the same error, or the same bodies.
TEST_F(PackageFilePassTest, CutFilesReadAsInMemory) {
  auto package = fixtures::build_package(
      fixtures::app_manifest(identity_),
      {{"bin/app", varied(700, 1)}, {"share/b", varied(1500, 2)}, {"share/c", varied(3000, 3)}},
      identity_);
  ASSERT_TRUE(write_package(file_, package.id, package.blobs));
  const std::string whole = slurp(file_);
  const fs::path cut = dir_ / "cut.zpak";
  for (std::size_t length = 0; length <= whole.size(); length += 7) {
    SCOPED_TRACE(::testing::Message() << "length " << length);
    testing::write_file(cut, std::string_view(whole).substr(0, length));
    expect_as_in_memory(cut, Payload::Hash);
  }
}

// A file cut short after it was opened, inside a body that spans several blocks, fails
// the hashing pass wherever the cut falls: as a changed file, never with an index of the
// bytes that are left.
TEST_F(PackageFilePassTest, AFileThatShrinksUnderThePassIsAChangedFile) {
  write_varied_package();
  auto reference = PackageFile::open(file_, Payload::Hash);
  ASSERT_TRUE(reference);
  BodyPlace large;
  for (const auto& [digest, place] : reference->payload()) {
    if (place.size > large.size) large = place;
  }
  const std::string whole = slurp(file_);
  for (std::uint64_t into : {std::uint64_t{1}, large.size / 2, large.size - 1}) {
    for (Payload mode : {Payload::Hash, Payload::HashAll}) {
      SCOPED_TRACE(::testing::Message() << "cut " << into << " mode " << int(mode));
      testing::write_file(file_, whole);
      auto file = PackageFile::open_unindexed(file_);
      ASSERT_TRUE(file);
      fs::resize_file(file_, large.offset + into);
      auto indexed = file->index(mode, PackageFile::Wording::File);
      ASSERT_FALSE(indexed);
      EXPECT_EQ(indexed.error().message(), "package file changed while it was read");
    }
  }
}

}  // namespace
}  // namespace vesk
