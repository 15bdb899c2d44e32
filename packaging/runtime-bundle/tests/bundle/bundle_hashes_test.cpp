/*
 * Checks hash_file, compute_root_hash and compute_signing_digest against the b3sum test helper's
 * digest of files written in a scratch directory. hash_file returns the hex digest and byte size
 * of a file, or an i/o error. The root hash covers a listing with one line per file, in the order
 * given. The signing digest covers a NUL-terminated tag, the version and the root hash text.
 */
#include "runtime_bundle/bundle/bundle_hashes.hpp"

#include <gtest/gtest.h>

#include "support/core/hex.hpp"
#include "test_support.hpp"

namespace vesk {
namespace {

using testing::b3sum;
using testing::ScratchDir;
using testing::write_file;

TEST(HashFile, EmptyFileIsTheHashOfNothing) {
  ScratchDir tmp;
  write_file(tmp / "empty", "");
  auto hash = hash_file(tmp / "empty");
  ASSERT_TRUE(hash.has_value());
  // Fixed expected hex digest of zero bytes, with a size of 0.
  EXPECT_EQ(hash->hex, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(hash->size, 0u);
}

TEST(HashFile, AgreesWithB3sumOverManyBuffers) {
  ScratchDir tmp;
  std::string content;
  // 30000 bytes whose pattern shifts every 251 bytes, so the input is long and not a short
  // repeating cycle.
  for (int i = 0; i < 30000; ++i) content.push_back(static_cast<char>(i * 7 + i / 251));
  write_file(tmp / "big", content);
  auto hash = hash_file(tmp / "big");
  ASSERT_TRUE(hash.has_value());
  EXPECT_EQ(hash->hex, b3sum(tmp / "big"));
  EXPECT_EQ(hash->size, content.size());
}

TEST(HashFile, MissingFileIsAnIoError) {
  ScratchDir tmp;
  auto hash = hash_file(tmp / "absent");
  ASSERT_FALSE(hash.has_value());
  // A failed open surfaces as an i/o BundleError whose message carries the system text and errno.
  EXPECT_EQ(hash.error().message(), "i/o: No such file or directory (os error 2)");
}

TEST(RootHash, IsTheHashOfTheTabAndLineFeedListing) {
  ScratchDir tmp;
  const std::string ha(64, 'a');
  const std::string hb(64, 'b');
  std::vector<BundleFile> files = {{"etc/ld.so.cache", ha, 1}, {"lib/x", hb, 2}};
  // One line per file: path, a tab, the hash, a line feed. Sizes do not appear.
  write_file(tmp / "listing", "etc/ld.so.cache\t" + ha + "\nlib/x\t" + hb + "\n");
  EXPECT_EQ(compute_root_hash(files), b3sum(tmp / "listing"));

  // Order matters, sizes do not.
  std::vector<BundleFile> swapped = {files[1], files[0]};
  // Swapping two entries changes the listing's order and so its hash.
  EXPECT_NE(compute_root_hash(swapped), compute_root_hash(files));
  // A changed size leaves the root hash as before, since sizes are not hashed.
  files[0].size = 999;
  EXPECT_EQ(compute_root_hash(files), b3sum(tmp / "listing"));

  write_file(tmp / "nothing", "");
  // No files gives an empty listing, and so the digest of an empty file.
  EXPECT_EQ(compute_root_hash({}), b3sum(tmp / "nothing"));
}

TEST(SigningDigest, CoversTagVersionAndRootHashText) {
  ScratchDir tmp;
  const std::string root(64, 'e');
  // The tag is 22 characters plus its NUL. The explicit length 23 keeps the NUL, which the char*
  // constructor would stop at. Version and root hash follow with no separator.
  write_file(tmp / "message", std::string("vesk-runtime-bundle-v1\0", 23) + "1.2" + root);
  // The digest is raw bytes, so it is hex-encoded before comparing with the helper's hex.
  EXPECT_EQ(encode_hex(compute_signing_digest("1.2", root)), b3sum(tmp / "message"));
  EXPECT_NE(compute_signing_digest("1.3", root), compute_signing_digest("1.2", root));
}

}  // namespace
}  // namespace vesk
