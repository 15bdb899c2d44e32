#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "package_format/model/digest.hpp"
#include "package_format/model/identity.hpp"
#include "support/core/bytes.hpp"
#include "support/json/writer.hpp"

namespace vesk {

// One downloadable version of a package in a signed registry entry.
struct EntryVersion {
  std::string version;
  std::string zpak_url;
  std::string zpak_root_hash_hex;  // 64 lowercase hex characters
  std::uint64_t zpak_size_bytes = 0;
  std::uint64_t released_at_unix = 0;

  friend bool operator==(const EntryVersion&, const EntryVersion&) = default;
};

// The signed description of a package that a registry serves at `/entries`. The
// members are in the order of the JSON keys and of the signed payload.
struct RegistryEntry {
  std::string package_id;  // the manifest's package id
  std::string name;
  std::string description;
  std::vector<std::string> categories;
  std::optional<std::string> icon_url;
  std::optional<std::string> source_url;
  std::optional<std::string> homepage;
  std::string publisher_pubkey_hex;  // 64 lowercase hex characters
  std::vector<EntryVersion> versions;
  std::uint64_t updated_at_unix = 0;
  std::string signature_hex;  // empty before signing

  friend bool operator==(const RegistryEntry&, const RegistryEntry&) = default;
};

// Every field but `signature_hex`, in order, in the compact encoding.
Bytes encode_registry_entry_payload(const RegistryEntry& entry);

// BLAKE3 of "vesk-registry-entry-v1", a zero byte and the payload: what is signed.
Digest registry_entry_digest(const RegistryEntry& entry);

// Sets `signature_hex` to the key's Ed25519 signature over the entry's digest. It does
// not compare `publisher_pubkey_hex` with the key: the caller sets that field.
void sign_registry_entry(RegistryEntry& entry, const SigningIdentity& key);

// The entry as a JSON object with all eleven keys; absent options are null.
json::Value registry_entry_json(const RegistryEntry& entry);

// The entry's JSON in the two-space pretty layout, without a final newline.
std::string write_registry_entry_json(const RegistryEntry& entry);

}  // namespace vesk
