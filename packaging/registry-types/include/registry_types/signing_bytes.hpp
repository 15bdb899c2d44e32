#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "registry_types/index_entry.hpp"
#include "registry_types/registry_error.hpp"
#include "registry_types/registry_index.hpp"
#include "support/core/bytes.hpp"

namespace vesk {

// The canonical bytes that publisher and registry signatures cover. Integers are
// little-endian and every text carries an unsigned 32-bit length in front.

// Appends the 32-bit little-endian length of `bytes` and the bytes; a length above
// 4294967295 is refused with TooLong and nothing is appended.
std::expected<void, RegistryError> append_length_prefixed(Bytes& out, ByteView bytes);

// The 32 bytes named by an entry's `zpak_hash` (hex of either case).
std::expected<std::array<std::uint8_t, 32>, RegistryError> decode_zpak_hash(std::string_view text);

// "VSKIDX-ENT": the entry's identity, without its publisher fields or ticket.
std::expected<Bytes, RegistryError> encode_entry_signing_bytes(const IndexEntry& entry);

// Whether `a` comes strictly before `b` in the signing order: app_id, version, arch name
// and isa, each compared byte-wise.
bool compare_index_entries(const IndexEntry& a, const IndexEntry& b);

// "VSKIDX-DOC": the whole index but its signer fields, entries in the signing order.
std::expected<Bytes, RegistryError> encode_index_signing_bytes(const RegistryIndex& index);

}  // namespace vesk
