/*
 * Checks hashing against the separate b3sum tool over chosen lengths, and that incremental updates
 * match one-shot hashing. It also checks the full and short digest text, byte-wise digest ordering
 * and equality, package-id parsing in both hex cases, and the message and debug text of each
 * refusal.
 */
#include "package_format/model/digest.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "testing/b3sum.hpp"

namespace vesk {
namespace {

// The independent b3sum tool's hash of the bytes, from a file of this test's own.
std::string run_b3sum(const Bytes& data) {
  return testing::b3sum_of(as_text(data));
}

// Lengths around the 1024-byte chunk and the 64-byte block boundaries, and one large
// enough for the multi-chunk SIMD paths.
TEST(Hashing, MatchesB3sumAcrossChunkBoundaries) {
  for (std::size_t len : {0u, 1u, 63u, 64u, 65u, 1023u, 1024u, 1025u, 2048u, 2049u, 8193u,
                          65536u + 7u, 1048576u + 1u}) {
    Bytes data(len);
    // 251 is prime, so the byte pattern never repeats in step with the 64-byte or 1024-byte sizes.
    for (std::size_t i = 0; i < len; ++i) data[i] = static_cast<std::uint8_t>(i % 251);
    EXPECT_EQ(digest_text(hash_bytes(data)), run_b3sum(data)) << "length " << len;
  }
}

TEST(Hashing, IncrementalEqualsOneShot) {
  Bytes data(5000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  Hasher h;
  ByteView view(data);
  // Uneven cuts of 1, 1500 and 3499 bytes, none aligned to a block or chunk.
  h.update(view.subspan(0, 1));
  h.update(view.subspan(1, 1500));
  h.update(view.subspan(1501));
  EXPECT_EQ(h.finish(), hash_bytes(data));
}

TEST(Digest, TextAndShortForms) {
  Digest d = hash_bytes(std::string_view(""));
  // The same hex appears in blob_map_test's missing-blob message.
  EXPECT_EQ(digest_text(d), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(digest_short(d), "blake3:af1349b9\u2026");
}

// 64 hex digits, which is exactly 32 bytes, with letters so that changing case makes a difference.
const std::string kHex64 = "0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9";

// Digests order byte by byte, as the package file orders its "blobs/" entries, also where
// they differ only past the first word or in the high bit of a byte.
TEST(Digest, OrdersByteWise) {
  std::vector<Digest> digests;
  // Each value is placed at byte positions inside and past the first 8 bytes. A second copy with
  // byte 0 set to 0x80 makes the first byte dominate the comparison. 0x7f and 0x80 differ only in
  // the high bit.
  for (std::size_t at : {0u, 7u, 8u, 15u, 16u, 31u}) {
    for (std::uint8_t value : {0x01, 0x7f, 0x80, 0xff}) {
      Digest d;
      d.bytes[at] = value;
      digests.push_back(d);
      d.bytes[0] = 0x80;
      digests.push_back(d);
    }
  }
  for (const Digest& a : digests) {
    for (const Digest& b : digests) {
      // The reference order is std::lexicographical_compare over the raw bytes.
      const bool byte_wise = std::lexicographical_compare(a.bytes.begin(), a.bytes.end(),
                                                          b.bytes.begin(), b.bytes.end());
      EXPECT_EQ(a < b, byte_wise) << digest_text(a) << " " << digest_text(b);
      EXPECT_EQ(a == b, a.bytes == b.bytes);
    }
  }
}

TEST(PackageIdText, ParsesEitherCaseAndPrintsLowercase) {
  std::string upper = kHex64;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  auto lower_id = parse_package_id("zpak:" + kHex64);
  auto upper_id = parse_package_id("zpak:" + upper);
  ASSERT_TRUE(lower_id && upper_id);
  EXPECT_EQ(*lower_id, *upper_id);
  // Parsing the uppercase form and printing it gives back the lowercase text.
  EXPECT_EQ(format_package_id(*upper_id), "zpak:" + kHex64);
  EXPECT_EQ(debug_package_id(*upper_id), "PackageId(zpak:0a1b2c3d\u2026)");
}

struct TextFailure {
  std::string input;
  std::string message;
  std::string debug;
};

TEST(PackageIdText, Refusals) {
  // "zpak:xyz" reports odd length, not a bad character, so length is checked first. In "0g…", 64
  // even digits reach the character check, and 'g' is at index 1 of the hex part. 66 digits decode
  // to 33 bytes and 62 digits to 31.
  const TextFailure cases[] = {
      {"", "expected `zpak:<hex>` form, got \"\"", "BadPrefix(\"\")"},
      {"ZPAK:" + kHex64, "expected `zpak:<hex>` form, got \"ZPAK:" + kHex64 + "\"",
       "BadPrefix(\"ZPAK:" + kHex64 + "\")"},
      {"Zpak:00", "expected `zpak:<hex>` form, got \"Zpak:00\"", "BadPrefix(\"Zpak:00\")"},
      {"zpak", "expected `zpak:<hex>` form, got \"zpak\"", "BadPrefix(\"zpak\")"},
      {"zpak:", "expected 32 bytes, got 0", "WrongLength(0)"},
      {"zpak:abc", "hex decode failed: Odd number of digits", "Hex(OddLength)"},
      {"zpak:xyz", "hex decode failed: Odd number of digits", "Hex(OddLength)"},
      {"zpak:0g" + kHex64.substr(0, 62), "hex decode failed: Invalid character 'g' at position 1",
       "Hex(InvalidHexCharacter { c: 'g', index: 1 })"},
      {"zpak:" + kHex64 + "00", "expected 32 bytes, got 33", "WrongLength(33)"},
      {"zpak:" + kHex64.substr(0, 62), "expected 32 bytes, got 31", "WrongLength(31)"},
  };
  for (const auto& c : cases) {
    auto r = parse_package_id(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(r.error().debug(), c.debug);
  }
}

}  // namespace
}  // namespace vesk
