/*
 * Signs a RegistryEntry. The entry is encoded into a compact byte payload, hashed behind a fixed
 * domain tag, signed, and the signature is stored as hex in signature_hex. The payload omits
 * signature_hex, so the signature never covers itself.
 */
#include <cstdlib>
#include <string_view>

#include "registry_types/compact_writer.hpp"
#include "registry_types/registry_entry.hpp"
#include "support/core/hex.hpp"

namespace vesk {
namespace {

// The domain tag keeps these signatures apart from any other use of the key.
constexpr std::string_view kDomainTag{"vesk-registry-entry-v1\0", 23};

// The view points into the entry's own string, so it stays valid only while the entry does.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

// The field order here fixes the payload bytes, so reordering or adding a field changes every
// digest. Each list is preceded by its element count, and each optional is preceded by its flag
// byte.
Bytes encode_registry_entry_payload(const RegistryEntry& entry) {
  CompactWriter w;
  w.string(entry.package_id);
  w.string(entry.name);
  w.string(entry.description);
  w.sequence_length(entry.categories.size());
  for (const auto& category : entry.categories) w.string(category);
  w.optional_string(view(entry.icon_url));
  w.optional_string(view(entry.source_url));
  w.optional_string(view(entry.homepage));
  w.string(entry.publisher_pubkey_hex);
  w.sequence_length(entry.versions.size());
  for (const auto& v : entry.versions) {
    w.string(v.version);
    w.string(v.zpak_url);
    w.string(v.zpak_root_hash_hex);
    w.varint(v.zpak_size_bytes);
    w.varint(v.released_at_unix);
  }
  w.varint(entry.updated_at_unix);
  return std::move(w).take();
}

// The digest covers the tag bytes and then the payload, so the same payload hashed without the tag
// gives a different digest.
Digest registry_entry_digest(const RegistryEntry& entry) {
  Hasher hasher;
  hasher.update(as_bytes(kDomainTag));
  hasher.update(encode_registry_entry_payload(entry));
  return hasher.finish();
}

void sign_registry_entry(RegistryEntry& entry, const SigningIdentity& key) {
  entry.signature_hex.clear();
  Digest digest = registry_entry_digest(entry);
  auto signature = sign_with_identity(key, digest.bytes);
  // Only threshold identities fail to sign, and none is ever made.
  if (!signature) std::abort();
  entry.signature_hex = encode_hex(*signature);
}

}  // namespace vesk
