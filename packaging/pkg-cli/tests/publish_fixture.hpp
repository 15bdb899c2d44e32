#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "app_registry/testing/zpak_fixture.hpp"
#include "package_format/manifest/manifest.hpp"
#include "package_format/model/identity.hpp"
#include "package_format/model/keys.hpp"
#include "package_format/ops/pack.hpp"
#include "package_format/ops/write_package.hpp"
#include "pkg_cli/command_line.hpp"
#include "support/core/hex.hpp"
#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"

// Identity files and packed packages in a scratch directory, for running the publish and
// entry commands in-process.
namespace vesk::fixtures {

// Writes the identity file of `identity` and returns its path.
inline std::filesystem::path write_identity(const std::filesystem::path& path,
                                            const SigningIdentity& identity) {
  testing::write_file(path, "{\"secret_key_hex\": \"" + encode_hex(identity.secret()) + "\"}");
  return path;
}

inline Manifest service_manifest(const SigningIdentity& publisher) {
  return manifest_for(publisher, PackageKind::Service, "org.example.svc", "1.0.0");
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
  testing::write_file(payload / "bin" / "svc", "#!/bin/sh\n");
  auto packed = pack_package(manifest, payload, signer);
  EXPECT_TRUE(packed);
  EXPECT_TRUE(write_package(output, packed->package_id, packed->blobs));
  return {output, packed->package_id};
}

// Writes a package of `manifest`, signed by `signer`, assembled blob by blob: the manifest
// need not pass the checks that pack makes (a version that is not semver, say), as a
// hostile author's own tools could write it.
inline PackedFile crafted_file(const std::filesystem::path& output, const Manifest& manifest,
                               const SigningIdentity& signer) {
  ZpakRecipe recipe(manifest);
  recipe.files = {{"bin/svc", "#!/bin/sh\n"}};
  Zpak zpak = make_zpak(recipe, signer);
  testing::write_file(output, as_text(zpak.bytes));
  return {output, zpak.id};
}

// The manifest and the progress line's form of its id and version, for packages whose
// author wrote them to reach the terminal: control characters escaped, a huge value cut.
struct HostileNames {
  std::string id, version;
  std::string shown;  // "{id}@{version}" as the line shows it
};
inline const std::vector<HostileNames>& hostile_names() {
  static const std::vector<HostileNames> cases = {
      {"org.\x1b]0;title\x07", "1.0.0\x1b[31m", "org.\\033]0;title\\a@1.0.0\\033[31m"},
      // A right-to-left override that would show "exe.evil", an isolate and a CSI.
      {"org.\u202Elive.exe", "1.0.0\u2066\xc2\x9b",
       "org.\\342\\200\\256live.exe@1.0.0\\342\\201\\246\\302\\233"},
      {std::string(1000, 'i'), std::string(1000, 'v'),
       std::string(200, 'i') + "...@" + std::string(200, 'v') + "..."},
  };
  return cases;
}

// A service package packed and signed in a scratch directory beside its publisher's
// identity file, and the publish options that name both.
class PublishFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    package_ = pack_file(dir_ / "svc.zpak", service_manifest(publisher_), publisher_);
  }
  Command::Publish args(std::string registry) const {
    Command::Publish a;
    a.registry = std::move(registry);
    a.identity = identity_;
    a.registry_id = "local";
    a.file = package_.path;
    return a;
  }

  testing::ScratchDir dir_;
  SigningIdentity publisher_ = identity_of(1);
  std::filesystem::path identity_ = write_identity(dir_ / "id.json", publisher_);
  PackedFile package_;
};

}  // namespace vesk::fixtures
