/*
 * Signs one index entry with a publisher key, or a whole index document with a registry key. Each
 * writes the signer's public-key text into the record, builds the canonical signing bytes from
 * signing_bytes, signs them and stores the signature as hex. If encoding or signing fails, a
 * RegistryError is returned. In that case the identity field has already been replaced, but the
 * signature field is left as it was.
 */
#include "registry_types/index_signing.hpp"

#include "package_format/model/keys.hpp"
#include "registry_types/signing_bytes.hpp"
#include "support/core/hex.hpp"

namespace vesk {
namespace {

// A signing failure becomes a RegistryError of kind Sign that carries the signer's message, with a
// length of 0.
std::expected<std::string, RegistryError> signature_hex(const SigningIdentity& identity,
                                                        ByteView message) {
  auto signature = sign_with_identity(identity, message);
  if (!signature) {
    return std::unexpected(
        RegistryError{RegistryError::Kind::Sign, signature.error().message(), 0});
  }
  return encode_hex(*signature);
}

}  // namespace

std::expected<void, RegistryError> sign_index_entry(IndexEntry& entry,
                                                    const SigningIdentity& identity) {
  // encode_entry_signing_bytes does not read publisher_identity, so setting it before or after
  // encoding gives the same bytes.
  entry.publisher_identity = public_key_text(identity.public_key());
  auto bytes = encode_entry_signing_bytes(entry);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto signature = signature_hex(identity, *bytes);
  if (!signature) return std::unexpected(std::move(signature.error()));
  entry.publisher_signature = std::move(*signature);
  return {};
}

std::expected<void, RegistryError> sign_index_document(RegistryIndex& index,
                                                       const SigningIdentity& registry_key) {
  // The document's bytes include each package's publisher identity and signature. Entries should
  // therefore be signed before the document, or the document signature covers stale values.
  index.signer_identity = public_key_text(registry_key.public_key());
  auto bytes = encode_index_signing_bytes(index);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto signature = signature_hex(registry_key, *bytes);
  if (!signature) return std::unexpected(std::move(signature.error()));
  index.signature = std::move(*signature);
  return {};
}

}  // namespace vesk
