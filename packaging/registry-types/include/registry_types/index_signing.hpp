#pragma once

#include <expected>

#include "package_format/model/identity.hpp"
#include "registry_types/index_entry.hpp"
#include "registry_types/registry_error.hpp"
#include "registry_types/registry_index.hpp"

namespace vesk {

// Sets `publisher_identity` to the identity's key and `publisher_signature` to its
// signature over the entry's signing bytes. The bytes cover neither publisher field nor
// the ticket, so signing again gives the same two values. On failure the new
// `publisher_identity` stays and `publisher_signature` is left as it was.
std::expected<void, RegistryError> sign_index_entry(IndexEntry& entry,
                                                    const SigningIdentity& identity);

// Sets `signer_identity` to the registry key and `signature` to its signature over the
// index's signing bytes (which cover neither of the two).
std::expected<void, RegistryError> sign_index_document(RegistryIndex& index,
                                                       const SigningIdentity& registry_key);

}  // namespace vesk
