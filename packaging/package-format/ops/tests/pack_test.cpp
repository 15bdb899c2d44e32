/*
 * Tests pack_package and pack_package_streamed on files written into a scratch payload directory,
 * signing with a fixture identity and a fixture app manifest. The tests fix how many blobs a
 * package holds, and that packing is deterministic and verifies as trusted. They also fix the
 * order of its checks: publisher identity, then the payload walk, then manifest validation. The
 * streamed form must give the same package id, blobs and errors as the form held in memory.
 */
#include "package_format/ops/pack.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "package_format/ops/verify.hpp"
#include "package_format/testing/package_fixtures.hpp"
#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;

class Pack : public ::testing::Test {
 protected:
  testing::ScratchDir payload_;
  SigningIdentity identity_ = fixtures::test_identity();
  Manifest manifest_ = fixtures::app_manifest(identity_);

  // rel is taken relative to the payload directory.
  void write(const std::string& rel, const std::string& text) {
    testing::write_file(payload_ / rel, text);
  }
};

TEST_F(Pack, PacksAVerifiablePackageDeterministically) {
  write("bin/app", "#!/bin/sh\necho hi\n");
  write("a", "same");
  write("b", "same");
  auto first = pack_package(manifest_, payload_, identity_);
  ASSERT_TRUE(first) << first.error().message();
  // Two files share one blob; the collection, the manifest and the root make three more.
  EXPECT_EQ(first->blobs.size(), 5u);
  auto second = pack_package(manifest_, payload_, identity_);
  ASSERT_TRUE(second);
  // Packing the same files twice gives the same id.
  EXPECT_EQ(first->package_id, second->package_id);
  std::vector<PublicKey> trusted{identity_.public_key()};
  // With the signer's key in the trusted list, the package must verify as Trusted, not merely as
  // signed.
  auto outcome = verify_package(first->blobs, first->package_id, trusted);
  EXPECT_EQ(outcome.kind(), VerifyOutcome::Kind::Trusted) << debug_verify_outcome(outcome);
}

TEST_F(Pack, EmptyPayloadGivesThreeBlobs) {
  Manifest service = manifest_;
  service.package.kind = PackageKind::Service;
  service.entrypoint.reset();
  // Nothing is written in payload_ here, so only the collection, manifest and root are stored.
  auto packed = pack_package(service, payload_, identity_);
  ASSERT_TRUE(packed) << packed.error().message();
  EXPECT_EQ(packed->blobs.size(), 3u);
}

TEST_F(Pack, StoredManifestHasNoSignature) {
  write("bin/app", "x");
  Manifest signed_manifest = manifest_;
  // A signature already in the manifest is dropped: the stored manifest blob hashes as the
  // manifest without one.
  signed_manifest.publisher.signature = std::string(128, 'a');
  auto packed = pack_package(signed_manifest, payload_, identity_);
  ASSERT_TRUE(packed) << packed.error().message();
  auto unsigned_text = *encode_manifest(manifest_);
  EXPECT_NE(packed->blobs.find(hash_bytes(unsigned_text)), nullptr);
}

TEST_F(Pack, PublisherIsCheckedBeforeThePayload) {
  Manifest other = manifest_;
  other.publisher.identity = public_key_text(fixtures::test_identity(9).public_key());
  // payload_ / "absent" does not exist, so getting this error shows the identity check runs before
  // the walk could fail.
  auto mismatch = pack_package(other, payload_ / "absent", identity_);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(),
            "publisher identity in manifest does not match signing identity");

  Manifest malformed = manifest_;
  malformed.publisher.identity = "x";
  // Identity text not in ed25519 form fails validation with the field named, also before the walk.
  auto bad = pack_package(malformed, payload_ / "absent", identity_);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "manifest validation: publisher.identity: expected `ed25519:<hex>` form, got \"x\"");
}

TEST_F(Pack, ValidationRunsAfterTheWalk) {
  // A format provider must carry component.wasm; this payload does not.
  Manifest provider = manifest_;
  provider.package.kind = PackageKind::FormatProvider;
  provider.providers.mime = {"text/plain"};
  write("other", "x");
  auto r = pack_package(provider, payload_, identity_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, PackError::Kind::ManifestValidation);
  // Same manifest with a missing directory: the walk error wins, so validation has not run yet.
  auto walk_first = pack_package(provider, payload_ / "absent", identity_);
  ASSERT_FALSE(walk_first);
  EXPECT_EQ(walk_first.error().kind, PackError::Kind::PayloadWalk);
}

TEST_F(Pack, StreamedPackingGivesTheSamePackage) {
  write("bin/app", "run");
  write("a", "same");
  write("b", "same");
  write("empty", "");
  write("manifest-copy", *encode_manifest(manifest_));
  auto held = pack_package(manifest_, payload_, identity_);
  ASSERT_TRUE(held) << held.error().message();
  auto streamed = pack_package_streamed(manifest_, payload_, identity_);
  ASSERT_TRUE(streamed) << streamed.error().message();
  EXPECT_EQ(streamed->package_id, held->package_id);
  EXPECT_EQ(streamed->payload_dir, payload_);
  // Only the root, the manifest and the collection are held; every payload blob is named by
  // a file that has its bytes. The copy of the manifest is one blob, counted once.
  EXPECT_EQ(streamed->blobs.size(), 3u);
  EXPECT_EQ(streamed->payload.size(), 4u);
  // 3 held blobs plus 4 payload digests make 7, but the manifest copy shares the manifest's
  // digest. blob_count therefore gives 6, the held package's blobs for run, same, empty, manifest,
  // collection and root.
  EXPECT_EQ(streamed->blob_count(), held->blobs.size());
  for (const auto& [digest, bytes] : streamed->blobs) EXPECT_NE(held->blobs.find(digest), nullptr);
  for (const auto& [digest, source] : streamed->payload) {
    const Bytes* bytes = held->blobs.find(digest);
    ASSERT_NE(bytes, nullptr) << source.relative_path;
    EXPECT_EQ(source.size, bytes->size());
    // Each payload entry's recorded size and file bytes match the blob the held package stores
    // under the same digest.
    EXPECT_EQ(testing::slurp(payload_ / source.relative_path), as_text(*bytes));
  }
}

TEST_F(Pack, StreamedPackingFailsAsPackingDoes) {
  write("other", "x");
  Manifest other_key = manifest_;
  other_key.publisher.identity = public_key_text(fixtures::test_identity(9).public_key());
  // A format provider must carry component.wasm; this payload does not.
  Manifest provider = manifest_;
  provider.package.kind = PackageKind::FormatProvider;
  provider.providers.mime = {"text/plain"};
  const std::pair<Manifest, fs::path> cases[] = {
      {other_key, payload_},             // before the walk
      {manifest_, payload_ / "absent"},  // the walk
      {provider, payload_},              // validation
  };
  for (const auto& [manifest, dir] : cases) {
    auto held = pack_package(manifest, dir, identity_);
    auto streamed = pack_package_streamed(manifest, dir, identity_);
    ASSERT_FALSE(held);
    ASSERT_FALSE(streamed);
    // Errors are compared whole, not only by message.
    EXPECT_EQ(streamed.error(), held.error());
  }
}

}  // namespace
}  // namespace vesk
