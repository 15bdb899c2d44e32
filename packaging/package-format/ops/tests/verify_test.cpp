/*
 * Tests verify_package on packages built by the fixtures. A sound package is Trusted only when its
 * publisher key is in the trusted list. Each broken package yields one outcome whose debug text
 * names the check that failed. The cases run from the root's presence and length, through its
 * signature and key, to the manifest, collection and payload blobs and the manifest's parse.
 */
#include "package_format/ops/verify.hpp"

#include <gtest/gtest.h>

#include "package_format/testing/package_fixtures.hpp"

namespace vesk {
namespace {

using fixtures::build_package;
using fixtures::test_identity;
using Kind = VerifyOutcome::Kind;

class Verify : public ::testing::Test {
 protected:
  SigningIdentity identity_ = test_identity();
  Manifest manifest_ = fixtures::app_manifest(identity_);
  std::map<std::string, std::string> files_{
      {"bin/app", "#!/bin/sh\n"}, {"B", "upper"}, {"a", "lower"}};
  // Only the fixture identity's key is trusted; the first test's second check passes an empty list
  // instead.
  std::vector<PublicKey> trusted_{identity_.public_key()};

  VerifyOutcome verify(const fixtures::BuiltPackage& p) {
    return verify_package(p.blobs, p.id, trusted_);
  }
};

TEST_F(Verify, SoundPackageIsTrustedOnlyByItsKey) {
  auto p = build_package(manifest_, files_, identity_);
  auto trusted = verify(p);
  ASSERT_EQ(trusted.kind(), Kind::Trusted) << debug_verify_outcome(trusted);
  EXPECT_EQ(trusted.manifest(), manifest_);

  // With no key trusted, the same sound package is not a failed check but UntrustedPublisher,
  // carrying the root's own key.
  auto untrusted = verify_package(p.blobs, p.id, {});
  ASSERT_EQ(untrusted.kind(), Kind::UntrustedPublisher);
  EXPECT_EQ(untrusted.key(), identity_.public_key());
  // The debug text prints the key as a list of byte values, so only its start up to the first byte
  // is compared.
  std::string prefix =
      "UntrustedPublisher { identity: [" + std::to_string(identity_.public_key()[0]) + ", ";
  EXPECT_TRUE(debug_verify_outcome(untrusted).starts_with(prefix))
      << debug_verify_outcome(untrusted);
}

TEST_F(Verify, FirstFailingCheckDecides) {
  auto sound = build_package(manifest_, files_, identity_);
  // Built with sign=false and no files; only its encoded root is stored below.
  auto unsigned_p = build_package(manifest_, {}, identity_, /*sign=*/false);

  // An unsigned root is reported before its missing manifest and collection.
  BlobMap unsigned_root_only;
  unsigned_root_only.put_blob(ByteView(encode_signed_root(unsigned_p.root)));

  auto zero_sig = sound;
  zero_sig.root.signature->fill(0);
  // The old root blob is dropped and the zeroed-signature root stored instead; the id is
  // recomputed from the changed root so the lookup finds it.
  BlobMap zero_sig_blobs = fixtures::without(sound.blobs, Digest{sound.id.bytes});
  zero_sig_blobs.put_blob(ByteView(encode_signed_root(zero_sig.root)));
  PackageId zero_sig_id = compute_package_id(zero_sig.root);

  // A key whose y has no x on the curve.
  auto off_curve = sound;
  off_curve.root.publisher_key.fill(0);
  off_curve.root.publisher_key[0] = 2;
  BlobMap off_curve_blobs;
  off_curve_blobs.put_blob(ByteView(encode_signed_root(off_curve.root)));

  // 172 bytes, one short of the 173 the case's debug text expects; the id is this blob's own hash
  // so the root is found before its length is checked.
  Bytes short_root(172, 1);
  BlobMap short_root_blobs;
  PackageId short_root_id{hash_bytes(short_root).bytes};
  short_root_blobs.put_blob(short_root);

  auto both_missing = build_package(manifest_, files_, identity_);
  // Both payload blobs go, yet only "B" is reported: paths are checked in order and "B" (0x42)
  // sorts before "a" (0x61).
  BlobMap missing_payload = fixtures::without(
      fixtures::without(both_missing.blobs, hash_bytes(std::string_view("upper"))),
      hash_bytes(std::string_view("lower")));

  // Manifests given as raw text: here a single byte that is not UTF-8, and below a table header
  // left unclosed.
  auto bad_utf8 = build_package(std::string("\xff"), files_, identity_);
  BlobMap empty;
  BlobMap no_manifest = fixtures::without(sound.blobs, sound.root.manifest_hash);
  BlobMap no_collection = fixtures::without(sound.blobs, sound.root.payload_root_hash);
  auto bad_toml = build_package(std::string("[package\n"), files_, identity_);

  const struct {
    const char* name;
    const BlobMap& blobs;
    PackageId id;
    std::string debug;
  } cases[] = {
      {"no root", empty, sound.id, "MissingRoot"},
      {"short root", short_root_blobs, short_root_id,
       "BadSignedRoot(WrongLength { expected: 173, got: 172 })"},
      {"unsigned", unsigned_root_only, unsigned_p.id, "NotSigned"},
      {"off-curve key", off_curve_blobs, compute_package_id(off_curve.root), "InvalidPublisherKey"},
      {"zero signature", zero_sig_blobs, zero_sig_id, "SignatureMismatch"},
      {"no manifest", no_manifest, sound.id, "MissingManifestBlob"},
      {"no collection", no_collection, sound.id, "MissingCollectionBlob"},
      {"payload in path order", missing_payload, both_missing.id,
       "MissingPayloadBlob { path: \"B\" }"},
      {"manifest not UTF-8", bad_utf8.blobs, bad_utf8.id,
       "ManifestParseFailed(\"non-UTF-8 manifest\")"},
  };
  for (const auto& c : cases) {
    auto outcome = verify_package(c.blobs, c.id, trusted_);
    EXPECT_EQ(debug_verify_outcome(outcome), c.debug) << c.name;
    EXPECT_FALSE(outcome.passed()) << c.name;
  }
  // The TOML failure is checked by prefix outside the table, since only the start of the parser's
  // message is pinned.
  auto parse_failed = verify(bad_toml);
  ASSERT_EQ(parse_failed.kind(), Kind::ManifestParseFailed);
  EXPECT_TRUE(parse_failed.text().starts_with("TOML decode failed: TOML parse error at line 1"))
      << parse_failed.text();
}

TEST_F(Verify, SmallOrderKeyIsRefused) {
  auto p = build_package(manifest_, {}, identity_);
  p.root.publisher_key.fill(0);
  p.root.publisher_key[0] = 1;  // the identity point
  BlobMap blobs;
  blobs.put_blob(ByteView(encode_signed_root(p.root)));
  EXPECT_EQ(verify_package(blobs, compute_package_id(p.root), trusted_).kind(),
            Kind::InvalidPublisherKey);
}

// The verdict rests on the signed root's key: attestations and a manifest publisher identity
// naming another key still give Trusted.
TEST_F(Verify, AttestationsAndValidationDoNotChangeTheVerdict) {
  Manifest m = manifest_;
  m.trust.attested_by = {TrustAttestation{"someone", "00", "11"}};
  m.publisher.identity = public_key_text(test_identity(9).public_key());  // another key
  auto p = build_package(m, {}, identity_);
  EXPECT_EQ(verify(p).kind(), Kind::Trusted);
}

}  // namespace
}  // namespace vesk
