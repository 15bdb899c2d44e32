#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "registry_types/index_entry.hpp"
#include "support/json/reader.hpp"
#include "support/json/writer.hpp"

namespace vesk {

// The signed index of a registry (`index.json`). The members are in the order of the
// JSON keys; `packages` is kept in the order entries were stored.
struct RegistryIndex {
  std::uint32_t format = 0;
  std::string registry_id;
  std::uint64_t generated_unix = 0;
  std::string signer_identity;  // empty when unsigned
  std::string signature;        // empty when unsigned
  std::vector<IndexEntry> packages;

  friend bool operator==(const RegistryIndex&, const RegistryIndex&) = default;
};

// The index as a JSON object with all six keys.
json::Value registry_index_json(const RegistryIndex& index);

// The index's JSON in the two-space pretty layout, without a final newline: the text
// of `index.json`.
std::string write_registry_index_json(const RegistryIndex& index);

// Reads one index value (an object, or an array of the values in order) from the reader.
json::JsonResult<RegistryIndex> read_registry_index_json(json::Reader& reader);

// A whole JSON text holding one index; only white space may follow it.
json::JsonResult<RegistryIndex> parse_registry_index_json(std::string_view text);

}  // namespace vesk
