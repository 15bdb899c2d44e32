/*
 * Builds the exact bytes that publisher and registry signatures cover. Fixed-width integers are
 * little-endian, and each text is a u32 length followed by its bytes. An entry's bytes are its
 * tag, the layout version, app_id, version, package_id, the 32-byte zpak hash, the size, arch
 * name, isa and runtime. The document's bytes are its tag, format, registry_id, generation time,
 * the entry count, and then each entry sorted by compare_index_entries, with its identity,
 * signature and ticket added. Because of the sort, the stored order of packages does not affect
 * the document bytes.
 */
#include "registry_types/signing_bytes.hpp"

#include <algorithm>
#include <limits>
#include <tuple>
#include <vector>

#include "support/core/hex.hpp"

namespace vesk {
namespace {

// The explicit length of 12 keeps the trailing NUL bytes as part of each tag.
constexpr std::string_view kEntryTag{"VSKIDX-ENT\0\0", 12};
constexpr std::string_view kIndexTag{"VSKIDX-DOC\0\0", 12};
constexpr std::uint32_t kEntryLayoutVersion = 1;

// The least significant byte comes first, so 0x01020304 is written as 04 03 02 01.
void append_u32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void append_u64(Bytes& out, std::uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void append_raw(Bytes& out, std::string_view bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// A length above 4294967295 fails as TooLong and carries the full length for the message.
std::expected<std::uint32_t, RegistryError> wire_length(std::uint64_t length) {
  if (length > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(RegistryError{RegistryError::Kind::TooLong, {}, length});
  }
  return static_cast<std::uint32_t>(length);
}

std::expected<void, RegistryError> append_text(Bytes& out, std::string_view text) {
  return append_length_prefixed(out, as_bytes(text));
}

// The entry's signing bytes appended to `out`; on failure `out` may hold a part of them.
std::expected<void, RegistryError> append_entry(Bytes& out, const IndexEntry& entry) {
  append_raw(out, kEntryTag);
  append_u32(out, kEntryLayoutVersion);
  for (std::string_view text : {entry.app_id, entry.version, entry.package_id}) {
    if (auto r = append_text(out, text); !r) return r;
  }
  auto hash = decode_zpak_hash(entry.zpak_hash);
  if (!hash) return std::unexpected(std::move(hash.error()));
  out.insert(out.end(), hash->begin(), hash->end());
  append_u64(out, entry.size_bytes);
  // An absent runtime is written as an empty text, a length prefix of zero with no bytes after it.
  std::string_view runtime = entry.runtime ? std::string_view(*entry.runtime) : "";
  for (std::string_view text : {arch_name(entry.arch), std::string_view(entry.isa), runtime}) {
    if (auto r = append_text(out, text); !r) return r;
  }
  return {};
}

// An entry's own signature covers only the append_entry part. The document adds the identity,
// signature and ticket on top, so changing any of them changes the document's bytes.
std::expected<void, RegistryError> append_signed_entry(Bytes& out, const IndexEntry& entry) {
  if (auto r = append_entry(out, entry); !r) return r;
  for (std::string_view text :
       {entry.publisher_identity, entry.publisher_signature, entry.ticket}) {
    if (auto r = append_text(out, text); !r) return r;
  }
  return {};
}

// References to the entries in the signing order; entries equal in all four keys keep
// their stored order.
std::vector<const IndexEntry*> signing_order(const std::vector<IndexEntry>& entries) {
  std::vector<const IndexEntry*> order;
  order.reserve(entries.size());
  for (const auto& entry : entries) order.push_back(&entry);
  // stable_sort keeps entries that compare equal in their stored order. The pointers refer into
  // `entries`, which must stay unchanged while the order is in use.
  std::stable_sort(order.begin(), order.end(), [](const IndexEntry* a, const IndexEntry* b) {
    return compare_index_entries(*a, *b);
  });
  return order;
}

}  // namespace

std::expected<void, RegistryError> append_length_prefixed(Bytes& out, ByteView bytes) {
  auto length = wire_length(bytes.size());
  if (!length) return std::unexpected(std::move(length.error()));
  append_u32(out, *length);
  out.insert(out.end(), bytes.begin(), bytes.end());
  return {};
}

// The hex text must decode to exactly 32 bytes. For example, 62 hex digits decode to 31 bytes and
// fail with "zpak_hash is not 32 bytes".
std::expected<std::array<std::uint8_t, 32>, RegistryError> decode_zpak_hash(std::string_view text) {
  auto bytes = decode_hex(text);
  if (!bytes) {
    return std::unexpected(RegistryError{RegistryError::Kind::Hex, bytes.error().message(), 0});
  }
  std::array<std::uint8_t, 32> hash{};
  if (bytes->size() != hash.size()) {
    return std::unexpected(RegistryError{RegistryError::Kind::Hex, "zpak_hash is not 32 bytes", 0});
  }
  std::copy(bytes->begin(), bytes->end(), hash.begin());
  return hash;
}

// The bytes are built in a fresh buffer, so a partial encoding is discarded on failure.
std::expected<Bytes, RegistryError> encode_entry_signing_bytes(const IndexEntry& entry) {
  Bytes out;
  if (auto r = append_entry(out, entry); !r) return std::unexpected(std::move(r.error()));
  return out;
}

// Entries are ordered by app_id, then version, arch name and isa, each compared byte by byte. So
// version "1.10" sorts before "1.9".
bool compare_index_entries(const IndexEntry& a, const IndexEntry& b) {
  // std::string_view compares as unsigned bytes, the shorter of two equal prefixes first.
  auto key = [](const IndexEntry& e) {
    return std::tuple<std::string_view, std::string_view, std::string_view, std::string_view>(
        e.app_id, e.version, arch_name(e.arch), e.isa);
  };
  return key(a) < key(b);
}

// The entry count is written before the entries and is limited to the u32 range, like every text
// length.
std::expected<Bytes, RegistryError> encode_index_signing_bytes(const RegistryIndex& index) {
  Bytes out;
  append_raw(out, kIndexTag);
  append_u32(out, index.format);
  if (auto r = append_text(out, index.registry_id); !r)
    return std::unexpected(std::move(r.error()));
  append_u64(out, index.generated_unix);
  auto count = wire_length(index.packages.size());
  if (!count) return std::unexpected(std::move(count.error()));
  append_u32(out, *count);
  for (const IndexEntry* entry : signing_order(index.packages)) {
    if (auto r = append_signed_entry(out, *entry); !r) return std::unexpected(std::move(r.error()));
  }
  return out;
}

}  // namespace vesk
