/*
 * Each test builds a package with the zpak fixtures from a recipe (manifest, files, signing key),
 * passes its bytes to build_index_entry with a publisher identity and an optional explicit arch,
 * and checks either the filled entry or the exact error. Successful entries are checked field by
 * field, and the publisher signature is verified over encode_entry_signing_bytes of the returned
 * entry. Refusals are kept in one table whose messages must match exactly. A "{size}" placeholder
 * in a message is replaced with the built package's byte count.
 */
#include "app_registry/build_index_entry.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <fmt/format.h>

#include "app_registry/testing/zpak_fixture.hpp"
#include "package_format/model/keys.hpp"
#include "registry_types/signing_bytes.hpp"
#include "support/core/hex.hpp"
#include "testing/b3sum.hpp"

namespace vesk {
namespace {

using fixtures::identity_of;
using fixtures::make_zpak;
using fixtures::manifest_for;
using fixtures::ZpakRecipe;

// BLAKE3 of the bytes by the independent b3sum program.
std::string b3sum_of(const Bytes& bytes) {
  // The hash comes from a separate program, so zpak_hash is checked against an implementation
  // other than the one under test.
  return testing::b3sum_of(as_text(bytes));
}

// Names are zero-padded to five digits, so i = 7 gives "f/00007" holding "7", and count 4096
// yields f/00000 through f/04095, all distinct.
std::map<std::string, std::string> many_files(std::size_t count) {
  std::map<std::string, std::string> files;
  for (std::size_t i = 0; i < count; ++i) files[fmt::format("f/{:05}", i)] = std::to_string(i);
  return files;
}

// The signature is verified over the signing bytes of the returned entry, so any field changed
// after signing would make the last check fail.
TEST(BuildIndexEntry, FillsAndSignsTheEntryOfAPackage) {
  auto key = identity_of(1);
  ZpakRecipe recipe(manifest_for(key));
  recipe.manifest.package.runtime = "vesk-runtime/2024.10";
  auto zpak = make_zpak(recipe, key);

  auto built = build_index_entry(zpak.bytes, key, std::nullopt);
  ASSERT_TRUE(built) << built.error().message();
  const IndexEntry& e = built->entry;
  EXPECT_EQ(built->package_id, zpak.id);
  EXPECT_EQ(e.app_id, "org.example.app");
  EXPECT_EQ(e.version, "1.2.3");
  EXPECT_EQ(e.package_id, format_package_id(zpak.id));
  EXPECT_EQ(e.zpak_hash, b3sum_of(zpak.bytes));
  EXPECT_EQ(e.size_bytes, zpak.bytes.size());
  EXPECT_EQ(e.arch, Arch::X86_64);
  EXPECT_EQ(e.isa, "x86_64");
  EXPECT_EQ(e.runtime, "vesk-runtime/2024.10");
  EXPECT_EQ(e.ticket, "");
  EXPECT_EQ(e.publisher_identity, public_key_text(key.public_key()));
  auto signature = parse_signature_hex(e.publisher_signature);
  ASSERT_TRUE(signature && *signature);
  EXPECT_TRUE(verify_signature(key.public_key(), *encode_entry_signing_bytes(e), **signature));
}

TEST(BuildIndexEntry, LeavesRuntimeOutWhenTheManifestNamesNone) {
  auto key = identity_of(1);
  auto built = build_index_entry(make_zpak(key).bytes, key, std::nullopt);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->entry.runtime, std::nullopt);
}

// x86 and arm are the levels the manifest declares, choice is the arch passed to the builder, and
// arch and isa are the expected results.
struct ArchCase {
  std::optional<X86Level> x86;
  std::optional<Aarch64Level> arm;
  std::optional<Arch> choice;
  Arch arch;
  std::string isa;
};

TEST(BuildIndexEntry, ChoosesArchitectureAndIsaLabel) {
  // With no choice, the single declared arch wins with its level as suffix. An explicit choice
  // picks that arch, with a bare label when the manifest gives it no level. For example, the
  // second row declares only Armv8_4A and chooses X86_64, giving "x86_64".
  const ArchCase cases[] = {
      {std::nullopt, Aarch64Level::Armv8_4A, std::nullopt, Arch::AArch64, "aarch64-v8.4"},
      {std::nullopt, Aarch64Level::Armv8_4A, Arch::X86_64, Arch::X86_64, "x86_64"},
      {X86Level::V3, std::nullopt, std::nullopt, Arch::X86_64, "x86_64-v3"},
      {X86Level::V2, Aarch64Level::Armv8_2A, Arch::AArch64, Arch::AArch64, "aarch64-v8.2"},
      {X86Level::V4, Aarch64Level::Armv9A, Arch::X86_64, Arch::X86_64, "x86_64-v4"},
      {std::nullopt, std::nullopt, Arch::AArch64, Arch::AArch64, "aarch64"},
  };
  auto key = identity_of(1);
  for (const auto& c : cases) {
    ZpakRecipe recipe(manifest_for(key));
    recipe.manifest.package.isa = IsaRequirements{c.x86, c.arm};
    auto built = build_index_entry(make_zpak(recipe, key).bytes, key, c.choice);
    ASSERT_TRUE(built) << built.error().message();
    EXPECT_EQ(built->entry.arch, c.arch) << c.isa;
    EXPECT_EQ(built->entry.isa, c.isa);
  }
}

// 4096 entries is exactly the limit; 4097 is refused in the failure table.
TEST(BuildIndexEntry, AcceptsAnApplicationAtItsEntryLimit) {
  auto key = identity_of(1);
  ZpakRecipe recipe(manifest_for(key));
  recipe.files = many_files(4096);
  auto built = build_index_entry(make_zpak(recipe, key).bytes, key, std::nullopt);
  EXPECT_TRUE(built) << built.error().message();
}

// A service payload above 5242880 bytes is accepted, while the same size is refused for an
// application below.
TEST(BuildIndexEntry, AcceptsALargeServicePackage) {
  auto key = identity_of(1);
  ZpakRecipe recipe(manifest_for(key, PackageKind::Service));
  recipe.files = {{"big", std::string(5242880, 'x')}};
  auto zpak = make_zpak(recipe, key);
  ASSERT_GT(zpak.bytes.size(), 5242880u);
  EXPECT_TRUE(build_index_entry(zpak.bytes, key, std::nullopt));
}

// signer and publisher are set apart to build mismatches between the key that signs the root and
// the identity given to the builder.
struct FailureCase {
  FailureCase(std::string n, Manifest m, std::string text = {})
      : name(std::move(n)), recipe(std::move(m)), message(std::move(text)) {}

  std::string name;
  ZpakRecipe recipe;
  std::uint8_t signer = 1;     // seed of the key that signs the package root
  std::uint8_t publisher = 1;  // seed of the identity handed to the builder
  std::string message;         // "{size}" stands for the package file's size
};

std::vector<FailureCase> failure_cases() {
  auto k = identity_of(1);
  auto hex = [](std::uint8_t seed) { return encode_hex(identity_of(seed).public_key()); };
  // This digest appears in the expected message when bin/app is dropped from an application.
  std::string app_digest = digest_text(hash_bytes(std::string_view("#!/bin/sh\necho hi\n")));
  std::vector<FailureCase> cases;

  FailureCase foreign("foreign identity", manifest_for(k),
                      fmt::format("signing identity ed25519:{} does not match the manifest "
                                  "publisher ed25519:{}",
                                  hex(2), hex(1)));
  foreign.publisher = 2;
  cases.push_back(foreign);
  FailureCase bad_key("malformed manifest publisher", manifest_for(k));
  bad_key.recipe.manifest.publisher.identity = "ed25519:abc";
  bad_key.message = "manifest publisher identity: hex decode failed: Odd number of digits";
  cases.push_back(bad_key);

  // Both application and plugin packages report a missing collection with the same message.
  for (auto kind : {PackageKind::App, PackageKind::Plugin}) {
    FailureCase c("collection missing", manifest_for(k, kind));
    c.recipe.drop_collection = true;
    c.message = "payload collection missing";
    cases.push_back(c);
  }
  FailureCase app_missing("app payload blob missing", manifest_for(k));
  app_missing.recipe.drop_file = "bin/app";
  app_missing.message =
      fmt::format("payload file {} (declared at \"bin/app\") missing", app_digest);
  cases.push_back(app_missing);
  // Dropping the same file from a plugin yields the verifier's message rather than the
  // application's own message with a digest.
  FailureCase plugin_missing("plugin payload blob missing", manifest_for(k, PackageKind::Plugin));
  plugin_missing.recipe.drop_file = "bin/app";
  plugin_missing.message = "zpak failed verification: MissingPayloadBlob { path: \"bin/app\" }";
  cases.push_back(plugin_missing);

  FailureCase unsigned_root("unsigned", manifest_for(k));
  unsigned_root.recipe.sign = false;
  unsigned_root.message = "zpak failed verification: NotSigned";
  cases.push_back(unsigned_root);
  // The root is signed with key 3 while the manifest and the builder use key 1, so the message
  // names key 3.
  FailureCase other_root("root signed by another key", manifest_for(k),
                         fmt::format("zpak publisher ed25519:{} does not match the registry "
                                     "entry's publisher",
                                     hex(3)));
  other_root.signer = 3;
  cases.push_back(other_root);

  FailureCase entries("too many entries", manifest_for(k));
  entries.recipe.files = many_files(4097);
  entries.message = "application payload has 4097 entries; limit is 4096";
  cases.push_back(entries);
  // 5242880 + 1 = 5242881 materialized bytes is one over the limit.
  FailureCase payload("payload too large", manifest_for(k));
  payload.recipe.files = {{"a", std::string(5242880, 'a')}, {"b", "b"}};
  payload.message = "application payload materializes to 5242881 bytes; limit is 5242880";
  cases.push_back(payload);
  // One file of exactly 5242880 bytes stays within the payload limit, but the package around it is
  // larger, so the file-size check fires. The message carries the real size through {size}.
  FailureCase file("application file too large", manifest_for(k));
  file.recipe.files = {{"a", std::string(5242880, 'a')}};
  file.message =
      "application .zpak is {size} bytes; limit is 5242880 bytes (put shared dependencies in "
      "the runtime bundle)";
  cases.push_back(file);

  // Levels for two arches and no explicit choice cannot be resolved.
  FailureCase arches("two declared arches", manifest_for(k));
  arches.recipe.manifest.package.isa = IsaRequirements{X86Level::V2, Aarch64Level::Armv8A};
  arches.message =
      "manifest declares ISA for multiple arches ([X86_64, AArch64]); pass an explicit arch";
  cases.push_back(arches);
  return cases;
}

TEST(BuildIndexEntry, RefusesWhatARegistryDoesNotAccept) {
  for (const auto& c : failure_cases()) {
    auto zpak = make_zpak(c.recipe, identity_of(c.signer));
    auto built = build_index_entry(zpak.bytes, identity_of(c.publisher), std::nullopt);
    ASSERT_FALSE(built) << c.name;
    std::string expected = c.message;
    if (auto at = expected.find("{size}"); at != std::string::npos) {
      // 6 is the length of "{size}".
      expected.replace(at, 6, std::to_string(zpak.bytes.size()));
    }
    EXPECT_EQ(built.error().message(), expected) << c.name;
    // Each refusal is a single error without a chain of causes.
    EXPECT_TRUE(built.error().causes().empty()) << c.name;
  }
}

// The package breaks the entry limit and is handed a foreign identity. Only the limit message is
// reported, which shows the limit is checked first.
TEST(BuildIndexEntry, ChecksLimitsBeforeThePublisher) {
  ZpakRecipe recipe(manifest_for(identity_of(1)));
  recipe.files = many_files(4097);
  auto built =
      build_index_entry(make_zpak(recipe, identity_of(1)).bytes, identity_of(2), std::nullopt);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message(), "application payload has 4097 entries; limit is 4096");
}

// Only a non-empty message is required; the loader's wording is not pinned.
TEST(BuildIndexEntry, PassesOnTheLoadersErrorForBytesThatAreNoPackage) {
  auto key = identity_of(1);
  auto built = build_index_entry(to_bytes("not a package"), key, std::nullopt);
  ASSERT_FALSE(built);
  EXPECT_FALSE(built.error().message().empty());
}

}  // namespace
}  // namespace vesk
