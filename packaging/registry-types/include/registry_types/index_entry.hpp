#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "registry_types/arch.hpp"
#include "support/json/reader.hpp"
#include "support/json/writer.hpp"

namespace vesk {

// One published package in a registry index. The members are in the order of the
// JSON keys.
struct IndexEntry {
  std::string app_id;
  std::string version;
  std::string package_id;  // "zpak:" and 64 lowercase hex characters
  std::string zpak_hash;   // 64 lowercase hex characters: BLAKE3 of the whole package file
  std::uint64_t size_bytes = 0;
  Arch arch = Arch::X86_64;
  std::string isa;
  std::optional<std::string> runtime;
  std::string publisher_identity;   // "ed25519:..." once signed
  std::string publisher_signature;  // 128 hex characters once signed
  std::string ticket;               // set by a local publish

  friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

// The entry as a JSON object; `runtime` is left out when absent.
json::Value index_entry_json(const IndexEntry& entry);

// The entry's JSON in the two-space pretty layout, without a final newline.
std::string write_index_entry_json(const IndexEntry& entry);

// Reads one entry value (an object, or an array of the eleven values in order) from
// the reader; nothing after it is looked at.
json::JsonResult<IndexEntry> read_index_entry_json(json::Reader& reader);

// A whole JSON text holding one entry; only white space may follow it.
json::JsonResult<IndexEntry> parse_index_entry_json(std::string_view text);

}  // namespace vesk
