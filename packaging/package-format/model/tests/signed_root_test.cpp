/*
 * Tests the fixed 173-byte encoding of a signed root: its byte layout, round trips, the order in
 * which the decoder refuses bad input, the signing message and the package id. Every test builds
 * its root with sample_root, whose fixed fields make each byte's expected value known; the signed
 * variant adds a signature of all 0x5a bytes. Refusals are checked by both the display message and
 * the debug form of the error.
 */
#include "package_format/model/signed_root.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

SignedRoot sample_root(bool signed_root) {
  SignedRoot root;
  root.manifest_hash = hash_bytes(std::string_view("manifest"));
  root.payload_root_hash = hash_bytes(std::string_view("collection"));
  root.publisher_key.fill(0xee);  // not a curve point: decoding must not care
  if (signed_root) {
    Signature sig;
    sig.fill(0x5a);
    root.signature = sig;
  }
  return root;
}

// Copies the encoder's fixed-size result into Bytes so it can be indexed, edited and compared.
Bytes encoded(const SignedRoot& root) {
  auto e = encode_signed_root(root);
  return Bytes(e.begin(), e.end());
}

TEST(SignedRoot, LayoutOfAnUnsignedRoot) {
  Bytes b = encoded(sample_root(false));
  // Layout checked below: 8 magic bytes, a 4-byte version at 8 to 11, the has_signature flag at
  // 76, the publisher key from 77, and the signature tail from 109 to 172.
  ASSERT_EQ(b.size(), 173u);
  EXPECT_EQ(as_text(ByteView(b).first(8)), std::string_view("VSKPKG\0\0", 8));
  EXPECT_EQ(b[8], 1);
  // The version is 1 in its low byte, with its three higher bytes zero.
  EXPECT_EQ(b[9] | b[10] | b[11], 0);
  EXPECT_EQ(b[76], 0);
  EXPECT_EQ(b[77], 0xee);
  for (std::size_t i = 109; i < 173; ++i) EXPECT_EQ(b[i], 0) << i;
}

TEST(SignedRoot, RoundTrips) {
  for (bool s : {false, true}) {
    SignedRoot root = sample_root(s);
    Bytes b = encoded(root);
    auto back = decode_signed_root(b);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, root);
    // Re-encoding the decoded root must give identical bytes, and the package id is the hash of
    // exactly those bytes.
    EXPECT_EQ(encoded(*back), b);
    EXPECT_EQ(compute_package_id(root).bytes, hash_bytes(b).bytes);
  }
}

TEST(SignedRoot, FlagOneWithZeroSignatureDecodes) {
  SignedRoot root = sample_root(true);
  root.signature->fill(0);
  // The flag alone decides that a signature is present, so an all-zero signature still decodes as
  // one.
  auto back = decode_signed_root(encoded(root));
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->signature.has_value());
}

struct Decoding {
  const char* name;
  Bytes input;
  std::string message;
  std::string debug;
};

// Returns a copy with one byte overwritten, leaving the caller's bytes unchanged.
Bytes with(Bytes b, std::size_t at, std::uint8_t value) {
  b[at] = value;
  return b;
}

TEST(SignedRoot, RefusalsInCheckOrder) {
  Bytes unsigned_root = encoded(sample_root(false));
  Bytes signed_root = encoded(sample_root(true));
  // Version 2 with flag 7 must report the version, which shows the version is checked before the
  // flag.
  Bytes version2_bad_flag = with(with(unsigned_root, 8, 2), 76, 7);
  // The tail stays nonzero while the flag becomes 2, so the flag error must come before any tail
  // check.
  Bytes flag2_with_tail = with(signed_root, 76, 2);
  // Byte 11 is the version's highest byte: 1 there plus the 1 at byte 8 gives 16777216 + 1 =
  // 16777217. Length is checked before magic, so 174 zero bytes fail on length.
  const Decoding cases[] = {
      {"empty",
       {},
       "signed-root length: expected 173, got 0",
       "WrongLength { expected: 173, got: 0 }"},
      {"172", Bytes(unsigned_root.begin(), unsigned_root.end() - 1),
       "signed-root length: expected 173, got 172", "WrongLength { expected: 173, got: 172 }"},
      {"174 zeros", Bytes(174, 0), "signed-root length: expected 173, got 174",
       "WrongLength { expected: 173, got: 174 }"},
      {"seventh magic byte", with(unsigned_root, 6, 1), "missing or wrong magic header",
       "BadMagic"},
      {"eighth magic byte", with(unsigned_root, 7, 1), "missing or wrong magic header", "BadMagic"},
      {"version 0", with(unsigned_root, 8, 0), "unsupported signed-root format version 0",
       "UnsupportedFormat(0)"},
      {"version before flag", version2_bad_flag, "unsupported signed-root format version 2",
       "UnsupportedFormat(2)"},
      {"high version byte", with(unsigned_root, 11, 1),
       "unsupported signed-root format version 16777217", "UnsupportedFormat(16777217)"},
      {"flag before tail", flag2_with_tail, "has_signature flag is 2 (expected 0 or 1)",
       "BadHasSignatureFlag(2)"},
      {"tail first byte", with(unsigned_root, 109, 1),
       "has_signature=0 but signature tail is non-zero", "NonZeroSignatureWhenUnsigned"},
      {"tail last byte", with(unsigned_root, 172, 0x80),
       "has_signature=0 but signature tail is non-zero", "NonZeroSignatureWhenUnsigned"},
  };
  for (const auto& c : cases) {
    auto r = decode_signed_root(c.input);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
    EXPECT_EQ(r.error().debug(), c.debug) << c.name;
  }
}

TEST(SignedRoot, SigningMessageIgnoresSignature) {
  SignedRoot unsigned_root = sample_root(false);
  SignedRoot signed_root = sample_root(true);
  auto a = signing_message(unsigned_root.manifest_hash, unsigned_root.payload_root_hash,
                           unsigned_root.publisher_key);
  auto b = signing_message(signed_root.manifest_hash, signed_root.payload_root_hash,
                           signed_root.publisher_key);
  EXPECT_EQ(a, b);
  Bytes enc = encoded(signed_root);
  // The signing message matches the start of the signed encoding over its whole length.
  EXPECT_TRUE(std::equal(a.begin(), a.end(), enc.begin()));
  EXPECT_EQ(a[76], 1);  // the flag is 1 even before a signature exists
}

TEST(SignedRoot, SignatureChangesThePackageId) {
  // The id hashes the whole encoding, so the signature tail alone makes the two ids differ.
  EXPECT_NE(compute_package_id(sample_root(false)), compute_package_id(sample_root(true)));
}

}  // namespace
}  // namespace vesk
