/*
 * Tests check_bundle_signature on a manifest that the fixture signs with a fresh key. The
 * signature covers compute_signing_digest of the version and root hash only; the publisher key and
 * signature sit in the manifest as hex. VerifyRequirements can demand a signature or a given
 * publisher, and an unsigned manifest passes only when neither is asked for. Errors tell malformed
 * hex, a failed check and a publisher mismatch apart, and their messages are compared whole.
 */
#include "runtime_bundle/verify/bundle_signature.hpp"

#include <gtest/gtest.h>

#include "runtime_bundle/bundle/bundle_hashes.hpp"
#include "runtime_bundle/keys/identity_file.hpp"
#include "support/core/hex.hpp"

namespace vesk {
namespace {

using Kind = BundleError::Kind;

class BundleSignature : public ::testing::Test {
 protected:
  // The manifest starts out signed, so each test begins valid and breaks one part.
  BundleSignature() : key(generate_signing_key()) {
    manifest.version = "1.2";
    manifest.arch = "x86_64";
    manifest.root_hash = std::string(64, 'd');
    sign();
  }

  // Recomputes both fields from the current version and root hash; call it again after changing
  // either.
  void sign() {
    manifest.publisher_hex = key.public_hex();
    manifest.signature_hex =
        encode_hex(key.sign(compute_signing_digest(manifest.version, manifest.root_hash)));
  }

  // Returns "ok" or the error text, so each case compares with one string.
  std::string verdict(const VerifyRequirements& req = {}) const {
    auto r = check_bundle_signature(manifest, req);
    return r ? "ok" : r.error().message();
  }

  static VerifyRequirements publisher(std::string hex) {
    VerifyRequirements req;
    req.require_publisher = std::move(hex);
    return req;
  }

  SigningKey key;
  BundleManifest manifest;
};

TEST_F(BundleSignature, SignedBundleVerifies) {
  EXPECT_EQ(verdict(), "ok");
  VerifyRequirements required;
  required.require_signature = true;
  EXPECT_EQ(verdict(required), "ok");
  // The arch and the production time are outside the signature.
  manifest.arch = "aarch64";
  manifest.produced_at = 5;
  EXPECT_EQ(verdict(), "ok");
}

TEST_F(BundleSignature, EditedVersionOrRootHashBreaksIt) {
  // Each edit changes the signed digest, so the embedded key no longer verifies.
  manifest.version = "1.3";
  EXPECT_EQ(verdict(), "bundle signature does not verify against embedded publisher");
  manifest.version = "1.2";
  manifest.root_hash = std::string(64, 'e');
  EXPECT_EQ(verdict(), "bundle signature does not verify against embedded publisher");
}

TEST_F(BundleSignature, UnsignedPassesUnlessASignatureIsRequired) {
  const std::string unsigned_message =
      "bundle is not signed \u2014 signature required (pass --allow-unsigned-runtime to opt out)";
  VerifyRequirements required;
  required.require_signature = true;
  // fields 0 clears both fields, 1 keeps only the publisher, and 2 keeps only the signature. Each
  // of the three counts as unsigned.
  for (int fields = 0; fields < 3; ++fields) {
    BundleManifest m = manifest;
    if (fields != 1) m.publisher_hex.reset();
    if (fields != 2) m.signature_hex.reset();
    auto plain = check_bundle_signature(m, {});
    EXPECT_TRUE(plain.has_value());
    EXPECT_EQ(check_bundle_signature(m, required).error().message(), unsigned_message);
    EXPECT_EQ(check_bundle_signature(m, publisher(key.public_hex())).error().message(),
              unsigned_message);
  }
}

TEST_F(BundleSignature, MalformedFields) {
  const std::string good_key = key.public_hex();
  const std::string good_sig = *manifest.signature_hex;
  // A 32-byte key that passes the hex and length checks but fails as a curve point.
  const std::string not_a_point = "02" + std::string(62, '0');
  struct Case {
    std::string publisher;
    std::string signature;
    std::string message;
  };
  // Hex decoding comes first, then the length check, then point decoding. Positions count hex
  // characters from zero, so the bad byte after 127 good digits is reported at position 127.
  const Case cases[] = {
      {good_key.substr(1), good_sig,
       "bundle signature field publisher_hex is malformed: Odd number of digits"},
      {good_key.substr(2), good_sig,
       "bundle signature field publisher_hex is malformed: expected 32 bytes, got 31"},
      {"", good_sig, "bundle signature field publisher_hex is malformed: expected 32 bytes, got 0"},
      {"zz" + good_key.substr(2), good_sig,
       "bundle signature field publisher_hex is malformed: Invalid character 'z' at position 0"},
      {good_key, good_sig.substr(1),
       "bundle signature field signature_hex is malformed: Odd number of digits"},
      {good_key, "00",
       "bundle signature field signature_hex is malformed: expected 64 bytes, got 1"},
      {good_key, good_sig.substr(0, 126) + "0\xc3",
       "bundle signature field signature_hex is malformed: Invalid character '\xc3\x83' at "
       "position 127"},
      {not_a_point, good_sig,
       "bundle signature field publisher_hex is malformed: signature error: Cannot decompress "
       "Edwards point"},
      // The signature field is decoded before the key is looked at as a point.
      {not_a_point, "00",
       "bundle signature field signature_hex is malformed: expected 64 bytes, got 1"},
  };
  for (const auto& c : cases) {
    manifest.publisher_hex = c.publisher;
    manifest.signature_hex = c.signature;
    EXPECT_EQ(verdict(), c.message) << c.publisher << " " << c.signature;
  }
}

TEST_F(BundleSignature, StrictVerificationRefusesSmallOrderForgeries) {
  // With the neutral point as key and R, and S = 0, [S]B - [k]A = R holds for any message
  // under the plain equation; strict verification refuses the small-order key.
  const std::string neutral = "01" + std::string(62, '0');
  manifest.publisher_hex = neutral;
  manifest.signature_hex = neutral + std::string(64, '0');
  EXPECT_EQ(verdict(), "bundle signature does not verify against embedded publisher");

  // S at or above the group order is refused as well.
  sign();
  std::string sig = *manifest.signature_hex;
  // The signature hex is R then S, 64 digits each. Keeping the first 64 keeps R valid while S
  // becomes all 'f'.
  manifest.signature_hex = sig.substr(0, 64) + std::string(64, 'f');
  EXPECT_EQ(verdict(), "bundle signature does not verify against embedded publisher");
}

TEST_F(BundleSignature, RequiredPublisherComparedIgnoringAsciiCase) {
  std::string hex = key.public_hex();
  std::string shouted = hex;
  for (auto& ch : shouted) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(verdict(publisher(hex)), "ok");
  EXPECT_EQ(verdict(publisher(shouted)), "ok");
  // Only ASCII case is folded. A scheme prefix, a trailing space or another key is a mismatch, and
  // the message shows the embedded key and then the required text exactly as given.
  for (std::string other : {"ed25519:" + hex, hex + " ", generate_signing_key().public_hex()}) {
    EXPECT_EQ(verdict(publisher(other)),
              "bundle publisher " + hex + " does not match required " + other);
  }
}

}  // namespace
}  // namespace vesk
