/*
 * Checks the compact binary payload that registry entries are hashed and signed over, and the JSON
 * writer for RegistryEntry. CompactWriter writes unsigned varints with seven bits per byte, low
 * group first, and writes strings as a varint byte count followed by the bytes. Optional strings
 * are preceded by 00 when absent and 01 when present. The payload tests spell out
 * encode_registry_entry_payload field by field. registry_entry_digest is checked as a hash over a
 * fixed domain tag followed by that payload, and sign_registry_entry is checked against the digest
 * with the external Ed25519 verifier.
 */
#include "registry_types/registry_entry.hpp"

#include <gtest/gtest.h>

#include "independent_ed25519.hpp"
#include "registry_types/compact_writer.hpp"
#include "support/core/hex.hpp"

namespace vesk {
namespace {

// Worked example: 300 is 0b10_0101100. Its low seven bits, 0x2c, plus the continuation bit give
// ac, then 300 >> 7 = 2 gives 02. UINT64_MAX needs ten bytes: nine full groups, then 01 for the
// single top bit.
TEST(CompactWriter, VarintsInShortestForm) {
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "00"},     {1, "01"},       {127, "7f"},       {128, "8001"},
      {300, "ac02"}, {16383, "ff7f"}, {16384, "808001"}, {UINT64_MAX, "ffffffffffffffffff01"},
  };
  for (const auto& [value, hex] : cases) {
    CompactWriter w;
    w.varint(value);
    EXPECT_EQ(encode_hex(w.bytes()), hex) << value;
  }
}

// The length prefix counts bytes, so the two-byte string gets 02. An absent option is a single 00,
// while a present empty one is 01 00.
TEST(CompactWriter, StringsAndOptions) {
  CompactWriter w;
  w.string("");
  w.string("\xc3\xa9");  // two bytes, one character
  w.optional_string(std::nullopt);
  w.optional_string("");
  w.optional_string("h");
  EXPECT_EQ(encode_hex(w.bytes()),
            "00"
            "02c3a9"
            "00"
            "0100"
            "010168");

  // The prefix width follows the varint boundary: 127 fits one byte, while 128 and 300 need two,
  // so the total size is the prefix bytes plus the content.
  for (auto [size, prefix] :
       {std::pair<std::size_t, std::string>{127, "7f"}, {128, "8001"}, {300, "ac02"}}) {
    CompactWriter long_string;
    long_string.string(std::string(size, 'x'));
    EXPECT_EQ(long_string.bytes().size(), prefix.size() / 2 + size);
    EXPECT_EQ(encode_hex(long_string.bytes()).substr(0, prefix.size()), prefix);
  }
}

// signature_hex is not part of the payload. The expected hex reads 01 61 for package_id and for
// name, then one 00 each for: empty description, zero categories, absent icon_url, absent
// source_url, absent homepage, empty publisher key, zero versions and updated_at_unix 0.
TEST(RegistryEntryPayload, SmallestEntry) {
  RegistryEntry e;
  e.package_id = "a";
  e.name = "a";
  e.signature_hex = "not covered";
  EXPECT_EQ(encode_hex(encode_registry_entry_payload(e)), "016101610000000000000000");
}

// Covers every encoding case: a multibyte description, an empty category, an icon_url that is
// present but empty next to an absent source_url, and version numbers at UINT64_MAX and 300 that
// need multi-byte varints.
RegistryEntry full_entry() {
  RegistryEntry e;
  e.package_id = "p";
  e.name = "N";
  e.description = "\xc3\xa9";
  e.categories = {"x", ""};
  e.icon_url = "";
  e.homepage = "h";
  e.publisher_pubkey_hex = std::string(64, 'a');
  e.versions = {{"1", "u", "r", UINT64_MAX, 300}, {"2", "", "", 0, 0}};
  e.updated_at_unix = 128;
  return e;
}

// Hex pieces joined, spaces dropped: the expected bytes written out field by field.
std::string hex_of(std::initializer_list<std::string> pieces) {
  std::string out;
  for (const auto& piece : pieces) {
    for (char c : piece) {
      if (c != ' ') out.push_back(c);
    }
  }
  return out;
}

// The publisher key is written as its 64-character text after a 40 (64) length prefix. The version
// list is a count, then for each version three strings followed by two varints.
TEST(RegistryEntryPayload, EveryFieldInOrder) {
  std::string key_text_hex;
  for (int i = 0; i < 64; ++i) key_text_hex += "61";  // the key's hex text, not its bytes
  EXPECT_EQ(encode_hex(encode_registry_entry_payload(full_entry())),
            hex_of({
                "01 70",                                        // package_id "p"
                "01 4e",                                        // name "N"
                "02 c3a9",                                      // description: two UTF-8 bytes
                "02 01 78 00",                                  // categories "x" and ""
                "01 00",                                        // icon_url present and empty
                "00",                                           // source_url absent
                "01 01 68",                                     // homepage "h"
                "40 " + key_text_hex,                           // publisher_pubkey_hex
                "02",                                           // two versions:
                "01 31 01 75 01 72 ffffffffffffffffff01 ac02",  // "1" "u" "r" 2^64-1 300
                "01 32 00 00 00 00",                            // "2" "" "" 0 0
                "80 01",                                        // updated_at_unix 128
            }));
}

// Each pair differs only in order or in where a string boundary falls. The payload must therefore
// keep list order and length-prefix every string; without prefixes, "ab"+"c" and "a"+"bc" would
// give the same bytes.
TEST(RegistryEntryPayload, OrderAndBoundariesMatter) {
  auto base = encode_registry_entry_payload(full_entry());

  RegistryEntry swapped = full_entry();
  std::swap(swapped.categories[0], swapped.categories[1]);
  EXPECT_NE(encode_registry_entry_payload(swapped), base);

  RegistryEntry versions_swapped = full_entry();
  std::swap(versions_swapped.versions[0], versions_swapped.versions[1]);
  EXPECT_NE(encode_registry_entry_payload(versions_swapped), base);

  RegistryEntry ab_c = full_entry();
  ab_c.package_id = "ab";
  ab_c.name = "c";
  RegistryEntry a_bc = full_entry();
  a_bc.package_id = "a";
  a_bc.name = "bc";
  EXPECT_NE(encode_registry_entry_payload(ab_c), encode_registry_entry_payload(a_bc));

  // An absent optional and a present empty one must encode differently.
  RegistryEntry absent_icon = full_entry();
  absent_icon.icon_url.reset();
  EXPECT_NE(encode_registry_entry_payload(absent_icon), base);
}

TEST(RegistryEntryDigest, HashesTheDomainTagThenThePayload) {
  auto e = full_entry();
  // The tag is a fixed 23-byte prefix, and the hashed message is the tag with the payload
  // appended.
  Bytes message = decode_hex("7665736b2d72656769737472792d656e7472792d763100").value();
  ASSERT_EQ(message.size(), 23u);
  auto payload = encode_registry_entry_payload(e);
  message.insert(message.end(), payload.begin(), payload.end());
  EXPECT_EQ(registry_entry_digest(e), hash_bytes(message));
}

// The secret is 32 equal bytes, so the key, and the signatures below, are the same on every run.
SigningIdentity test_identity(std::uint8_t fill) {
  std::array<std::uint8_t, 32> secret;
  secret.fill(fill);
  return SigningIdentity::from_secret(secret);
}

// The signature is 128 hex characters, 64 bytes. The external check accepts it over the digest
// bytes and refuses it over the raw payload.
TEST(SignRegistryEntry, SignsTheDigestNotThePayload) {
  auto key = test_identity(3);
  auto e = full_entry();
  e.publisher_pubkey_hex = encode_hex(key.public_key());
  sign_registry_entry(e, key);
  ASSERT_EQ(e.signature_hex.size(), 128u);
  Digest digest = registry_entry_digest(e);
  EXPECT_TRUE(
      test_support::independently_verifies(key.public_key(), digest.bytes, e.signature_hex));
  EXPECT_FALSE(test_support::independently_verifies(
      key.public_key(), encode_registry_entry_payload(e), e.signature_hex));
}

// Signing is deterministic and signature_hex is outside the payload, so the stale "f" signature is
// overwritten by the same value. Changing a covered field such as updated_at_unix changes the
// signature.
TEST(SignRegistryEntry, PreviousSignatureHasNoInfluence) {
  auto key = test_identity(3);
  auto e = full_entry();
  sign_registry_entry(e, key);
  auto again = full_entry();
  again.signature_hex = std::string(128, 'f');
  sign_registry_entry(again, key);
  EXPECT_EQ(again.signature_hex, e.signature_hex);

  auto changed = full_entry();
  changed.updated_at_unix += 1;
  sign_registry_entry(changed, key);
  EXPECT_NE(changed.signature_hex, e.signature_hex);
}

// Unlike IndexEntry's runtime, absent optional fields here are written as null, while the present
// empty icon_url is written as "". An empty categories list is written as [].
TEST(RegistryEntryJson, AllKeysInOrderWithNulls) {
  RegistryEntry e;
  e.package_id = "org.example.notes";
  e.name = "Notes";
  e.categories = {};
  e.icon_url = "";
  e.publisher_pubkey_hex = "ab";
  e.versions = {{"1.0.0", "https://example.org/n.zpak", "cd", 42, 1700000000}};
  e.updated_at_unix = 1700000000;
  e.signature_hex = "ef";
  EXPECT_EQ(write_registry_entry_json(e),
            "{\n"
            "  \"package_id\": \"org.example.notes\",\n"
            "  \"name\": \"Notes\",\n"
            "  \"description\": \"\",\n"
            "  \"categories\": [],\n"
            "  \"icon_url\": \"\",\n"
            "  \"source_url\": null,\n"
            "  \"homepage\": null,\n"
            "  \"publisher_pubkey_hex\": \"ab\",\n"
            "  \"versions\": [\n"
            "    {\n"
            "      \"version\": \"1.0.0\",\n"
            "      \"zpak_url\": \"https://example.org/n.zpak\",\n"
            "      \"zpak_root_hash_hex\": \"cd\",\n"
            "      \"zpak_size_bytes\": 42,\n"
            "      \"released_at_unix\": 1700000000\n"
            "    }\n"
            "  ],\n"
            "  \"updated_at_unix\": 1700000000,\n"
            "  \"signature_hex\": \"ef\"\n"
            "}");

  // Categories keep their given order in the JSON rather than being sorted.
  e.categories = {"b", "a"};
  EXPECT_NE(json::to_compact(registry_entry_json(e)).find(R"("categories":["b","a"],)"),
            std::string::npos);
}

}  // namespace
}  // namespace vesk
