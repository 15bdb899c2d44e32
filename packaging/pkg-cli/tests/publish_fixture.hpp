#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "../../app-registry/tests/scratch_dir.hpp"
#include "package_format/identity.hpp"
#include "package_format/keys.hpp"
#include "package_format/manifest.hpp"
#include "package_format/pack.hpp"
#include "package_format/package_writer.hpp"
#include "support/core/hex.hpp"

// Identity files and packed packages in a scratch directory, for running the publish and
// entry commands in-process.
namespace vesk::fixtures {

inline SigningIdentity seeded_identity(std::uint8_t seed) {
  std::array<std::uint8_t, 32> secret;
  secret.fill(seed);
  return SigningIdentity::from_secret(secret);
}

// Writes the identity file of `identity` and returns its path.
inline std::filesystem::path write_identity(const std::filesystem::path& path,
                                            const SigningIdentity& identity) {
  spill(path, "{\"secret_key_hex\": \"" + encode_hex(identity.secret()) + "\"}");
  return path;
}

inline Manifest service_manifest(const SigningIdentity& publisher) {
  Manifest m;
  m.package.id = "org.example.svc";
  m.package.version = "1.0.0";
  m.package.kind = PackageKind::Service;
  m.publisher.identity = public_key_text(publisher.public_key());
  return m;
}

struct PackedFile {
  std::filesystem::path path;
  PackageId id;
};

// Packs a one-file payload with `manifest`, signed by `signer`, into `output`.
inline PackedFile pack_file(const std::filesystem::path& output, const Manifest& manifest,
                            const SigningIdentity& signer) {
  std::filesystem::path payload = output.parent_path() / (output.filename().string() + ".payload");
  std::filesystem::create_directories(payload / "bin");
  spill(payload / "bin" / "svc", "#!/bin/sh\n");
  auto packed = pack_package(manifest, payload, signer);
  EXPECT_TRUE(packed);
  EXPECT_TRUE(write_package(output, packed->package_id, packed->blobs));
  return {output, packed->package_id};
}

}  // namespace vesk::fixtures
