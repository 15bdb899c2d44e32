// The reader takes the file in blocks; bodies and headers that cross block edges, and a
// file that shrinks under the pass, must read as they do in one piece.

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "package_format/load_package.hpp"
#include "package_format/package_file.hpp"
#include "package_format/package_writer.hpp"
#include "package_format/testing/package_fixtures.hpp"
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

constexpr std::size_t kBlockSizes[] = {64, 512, 4096, PackageFile::kReadBlock};

class PackageFileBlocksTest : public ::testing::Test {
 protected:
  testing::ScratchDir dir_;
  fs::path file_ = dir_ / "pkg.zpak";
  SigningIdentity identity_ = fixtures::test_identity();

  // Bodies of sizes around the block sizes tried, one larger than several blocks.
  fixtures::BuiltPackage write_varied_package() {
    std::map<std::string, std::string> files;
    const std::size_t sizes[] = {1, 63, 64, 65, 511, 512, 513, 1000, 4095, 4097, 70000, 300001};
    unsigned seed = 0;
    for (std::size_t size : sizes) {
      files["f" + std::to_string(seed)] = varied(size, seed);
      ++seed;
    }
    files["bin/app"] = "#!/bin/sh\n";
    auto package = fixtures::build_package(fixtures::app_manifest(identity_), files, identity_);
    EXPECT_TRUE(write_package(file_, package.id, package.blobs));
    return package;
  }
};

TEST_F(PackageFileBlocksTest, BodiesAcrossBlockEdgesReadAsInOnePiece) {
  const fixtures::BuiltPackage package = write_varied_package();
  const std::string whole = slurp(file_);
  auto loaded = load_package(as_bytes(whole));
  ASSERT_TRUE(loaded) << loaded.error().message();
  auto reference = PackageFile::open(file_, Payload::Skip);
  ASSERT_TRUE(reference) << reference.error().message();
  for (std::size_t block : kBlockSizes) {
    for (Payload mode : {Payload::Skip, Payload::Hash, Payload::HashAll}) {
      SCOPED_TRACE(::testing::Message() << "block " << block << " mode " << int(mode));
      auto file = PackageFile::open(file_, mode, PackageFile::Wording::File, block);
      ASSERT_TRUE(file) << file.error().message();
      EXPECT_EQ(file->package_id(), package.id);
      ASSERT_EQ(file->payload().size(), reference->payload().size());
      for (std::size_t i = 0; i < file->payload().size(); ++i) {
        EXPECT_EQ(file->payload()[i].digest, reference->payload()[i].digest);
        EXPECT_EQ(file->payload()[i].place.offset, reference->payload()[i].place.offset);
        EXPECT_EQ(file->payload()[i].place.size, reference->payload()[i].place.size);
      }
      for (const auto& [digest, bytes] : loaded->blobs) {
        auto got = file->get_blob(digest);
        ASSERT_TRUE(got && *got);
        EXPECT_EQ(**got, bytes);
      }
      if (mode == Payload::HashAll) {
        EXPECT_EQ(*file->file_digest(), hash_bytes(as_bytes(whole)));
      }
    }
  }
}

// A cut file reads the same whatever the block size: the same error, or the same index.
TEST_F(PackageFileBlocksTest, CutFilesReadAlikeAtEveryBlockSize) {
  auto package = fixtures::build_package(
      fixtures::app_manifest(identity_),
      {{"bin/app", varied(700, 1)}, {"share/b", varied(1500, 2)}}, identity_);
  ASSERT_TRUE(write_package(file_, package.id, package.blobs));
  const std::string whole = slurp(file_);
  const fs::path cut = dir_ / "cut.zpak";
  for (std::size_t length = 1; length <= whole.size(); length += 7) {
    testing::write_file(cut, std::string_view(whole).substr(0, length));
    auto expected = PackageFile::open(cut, Payload::Hash);
    for (std::size_t block : {std::size_t{64}, std::size_t{512}}) {
      auto read = PackageFile::open(cut, Payload::Hash, PackageFile::Wording::File, block);
      ASSERT_EQ(bool(read), bool(expected)) << length << " " << block;
      if (!read) {
        EXPECT_EQ(read.error(), expected.error()) << length << " " << block;
      } else {
        EXPECT_EQ(read->payload().size(), expected->payload().size()) << length << " " << block;
      }
    }
  }
}

// A file cut short after it was opened, inside a body that spans several blocks, fails
// the hashing pass wherever the cut falls, in the blocks the pass jumps over or in the one
// where the body ends: as a changed file, or as a cut archive where the walk meets the cut
// itself; never with an index of the bytes that are left.
TEST_F(PackageFileBlocksTest, AFileThatShrinksUnderThePassIsAChangedFile) {
  write_varied_package();
  auto reference = PackageFile::open(file_, Payload::Skip);
  ASSERT_TRUE(reference);
  BodyPlace large;
  for (const auto& [digest, place] : reference->payload()) {
    if (place.size > large.size) large = place;
  }
  const std::string whole = slurp(file_);
  for (std::size_t block : {std::size_t{512}, std::size_t{4096}}) {
    for (std::uint64_t into : {std::uint64_t{1}, large.size / 2, large.size - 1}) {
      for (Payload mode : {Payload::Hash, Payload::HashAll}) {
        SCOPED_TRACE(::testing::Message() << "block " << block << " cut " << into);
        testing::write_file(file_, whole);
        auto file = PackageFile::open_unindexed(file_);
        ASSERT_TRUE(file);
        fs::resize_file(file_, large.offset + into);
        auto indexed = file->index(mode, PackageFile::Wording::File, block);
        ASSERT_FALSE(indexed);
        const std::string message = indexed.error().message();
        EXPECT_TRUE(message == "package file changed while it was read" ||
                    message == "unexpected EOF during skip")
            << message;
      }
    }
  }
}

}  // namespace
}  // namespace vesk
