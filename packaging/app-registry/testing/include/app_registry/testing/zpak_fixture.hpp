#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "package_format/manifest/manifest.hpp"
#include "package_format/model/blob_map.hpp"
#include "package_format/model/digest.hpp"
#include "package_format/model/identity.hpp"
#include "package_format/model/keys.hpp"
#include "package_format/model/package_descriptor.hpp"
#include "package_format/ops/unpack.hpp"
#include "package_format/ops/write_package.hpp"
#include "package_format/testing/package_fixtures.hpp"
#include "support/core/bytes.hpp"
#include "support/tar/writer.hpp"
#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"

// Package files of blobs assembled one by one, so a test can leave any blob out or sign
// the root with a key the manifest does not name. The package writer lays them out.
namespace vesk::fixtures {

inline SigningIdentity identity_of(std::uint8_t seed) {
  std::array<std::uint8_t, 32> secret;
  secret.fill(seed);
  return SigningIdentity::from_secret(secret);
}

inline Manifest manifest_for(const SigningIdentity& publisher, PackageKind kind = PackageKind::App,
                             std::string id = "org.example.app", std::string version = "1.2.3") {
  Manifest m;
  m.package.id = std::move(id);
  m.package.version = std::move(version);
  m.package.kind = kind;
  m.publisher.identity = public_key_text(publisher.public_key());
  return m;
}

struct ZpakRecipe {
  explicit ZpakRecipe(Manifest m) : manifest(std::move(m)) {}

  Manifest manifest;
  std::map<std::string, std::string> files{{"bin/app", "#!/bin/sh\necho hi\n"}};
  bool sign = true;
  bool drop_collection = false;
  std::optional<std::string> drop_file;  // a payload path whose blob is left out
};

struct Zpak {
  Bytes bytes;
  PackageId id;
};

// The blobs of `recipe`, its root signed by `signer` (whose key it carries), without the
// blobs that the recipe drops.
inline BuiltPackage zpak_blobs(const ZpakRecipe& recipe, const SigningIdentity& signer) {
  BuiltPackage built = build_package(recipe.manifest, recipe.files, signer, recipe.sign);
  if (recipe.drop_collection) built.blobs = without(built.blobs, built.root.payload_root_hash);
  if (recipe.drop_file) {
    built.blobs = without(built.blobs, hash_bytes(as_bytes(recipe.files.at(*recipe.drop_file))));
  }
  return built;
}

// Whether the package writer refuses to write the recipe: it needs the collection, and
// writes no application whose file is over the size limit. A registry must still refuse
// such files when they come from elsewhere.
inline bool writer_refuses(const ZpakRecipe& recipe) {
  if (recipe.drop_collection) return true;
  std::uint64_t payload = 0;
  for (const auto& [path, content] : recipe.files) payload += content.size();
  return recipe.manifest.package.kind == PackageKind::App && payload >= APP_SIZE_LIMIT;
}

// The archive that the writer refuses, put together with the tar writer: the descriptor,
// then every blob as a "blobs/" entry, which the readers take as they take the named ones.
inline Bytes crafted_zpak(const PackageId& id, const BlobMap& blobs) {
  Bytes bytes;
  auto archive = tar::Writer::to_bytes(bytes);
  std::string descriptor = encode_package_descriptor(id);
  (void)archive.append("zpak.toml", as_bytes(descriptor));
  for (const auto& [digest, body] : blobs) {
    (void)archive.append("blobs/" + digest_text(digest), body);
  }
  (void)archive.finish();
  return bytes;
}

// The package file of `recipe`, its root signed by `signer` (whose key it carries).
inline Zpak make_zpak(const ZpakRecipe& recipe, const SigningIdentity& signer) {
  BuiltPackage built = zpak_blobs(recipe, signer);
  Zpak out;
  out.id = built.id;
  if (writer_refuses(recipe)) {
    out.bytes = crafted_zpak(out.id, built.blobs);
    return out;
  }
  testing::ScratchDir dir;
  auto written = write_package(dir / "package.zpak", out.id, built.blobs);
  if (!written) ADD_FAILURE() << "write the package: " << written.error().message();
  out.bytes = to_bytes(testing::slurp(dir / "package.zpak"));
  return out;
}

inline Zpak make_zpak(const SigningIdentity& publisher, PackageKind kind = PackageKind::App) {
  return make_zpak(ZpakRecipe(manifest_for(publisher, kind)), publisher);
}

}  // namespace vesk::fixtures
