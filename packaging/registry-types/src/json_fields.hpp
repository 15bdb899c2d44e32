#pragma once

// Readers of single field values shared by the index and entry readers. The messages
// are the record mapping's own: "invalid type: {found}, expected {what}" and so on.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "registry_types/arch.hpp"
#include "support/json_reader.hpp"

namespace vesk::registry_json {

// Consumes the value at the read position and fails naming what it was.
std::unexpected<json::JsonError> invalid_type(json::Reader& reader, std::string_view expected);

json::JsonResult<std::string> read_string(json::Reader& reader);
json::JsonResult<std::optional<std::string>> read_optional_string(json::Reader& reader);
json::JsonResult<std::uint64_t> read_u64(json::Reader& reader);
json::JsonResult<std::uint32_t> read_u32(json::Reader& reader);

// The text name, or the tagged form {"x86_64": null}.
json::JsonResult<Arch> read_arch(json::Reader& reader);

// Stores a read value into its field.
template <class T>
json::JsonResult<void> assign(json::JsonResult<T> value, T& field) {
  if (!value) return std::unexpected(std::move(value.error()));
  field = std::move(*value);
  return {};
}

}  // namespace vesk::registry_json
