/*
 * Checks BlobMap as a store keyed by content hash. put_blob returns the bytes' hash, an empty blob
 * is stored and found, and equal bytes are stored once. Unknown digests return none instead of an
 * error, returned bytes are independent copies, and iteration runs in strictly ascending digest
 * order. It also checks the missing-blob error text and that sum_payload_size counts a shared blob
 * once per path and skips absent ones.
 */
#include "package_format/model/blob_map.hpp"

#include <gtest/gtest.h>

#include "package_format/model/collection.hpp"

namespace vesk {
namespace {

TEST(BlobMap, EmptyBlobIsPresent) {
  BlobMap map;
  auto d = map.put_blob(Bytes{});
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, hash_bytes(std::string_view("")));
  auto got = map.get_blob(*d);
  ASSERT_TRUE(got && got->has_value());
  EXPECT_TRUE((*got)->empty());
}

TEST(BlobMap, SameBytesStoredOnce) {
  BlobMap map;
  auto a = map.put_blob(to_bytes("hello"));
  auto b = map.put_blob(to_bytes("hello"));
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(map.size(), 1u);
}

TEST(BlobMap, AbsentIsNoneAndCopiesAreIndependent) {
  BlobMap map;
  auto d = map.put_blob(to_bytes("abc"));
  EXPECT_EQ(map.get_blob(hash_bytes(std::string_view("x"))).value(), std::nullopt);
  // Changing this copy must leave the stored bytes unchanged, as the next line checks.
  Bytes copy = map.get_blob(*d).value().value();
  copy.push_back('!');
  EXPECT_EQ(map.get_blob(*d).value(), to_bytes("abc"));
}

TEST(BlobMap, IteratesInDigestOrder) {
  BlobMap map;
  for (int i = 0; i < 50; ++i) map.put_blob(to_bytes(std::to_string(i)));
  const Digest* previous = nullptr;
  for (const auto& [digest, bytes] : map) {
    EXPECT_EQ(digest, hash_bytes(bytes));
    if (previous) {
      // Strictly less, since equal bytes are stored only once.
      EXPECT_LT(*previous, digest);
    }
    previous = &digest;
  }
}

TEST(BlobMap, ErrorMessages) {
  BlobStoreError missing = BlobStoreError::missing(hash_bytes(std::string_view("")));
  EXPECT_EQ(missing.message(),
            "blob af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262 not found");
  EXPECT_EQ(missing.debug(), "Missing(blake3:af1349b9\u2026)");
}

TEST(PayloadSize, CountsPerPathAndSkipsAbsent) {
  BlobMap map;
  Digest five = *map.put_blob(to_bytes("12345"));
  // Two paths share the 5-byte blob and "gone" was never stored, so the expected total is 5 + 5 +
  // 0 = 10.
  PayloadCollection c{{"a", five}, {"b", five}, {"c", hash_bytes(std::string_view("gone"))}};
  EXPECT_EQ(sum_payload_size(c, map), 10u);
}

}  // namespace
}  // namespace vesk
