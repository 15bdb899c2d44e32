#pragma once

// Readers of single field values shared by the index and entry readers. The messages
// are the record mapping's own: "invalid type: {found}, expected {what}" and so on.

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "registry_types/arch.hpp"
#include "support/json/reader.hpp"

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

// Walks the members of an object into a record whose keys are `fields`, in the order of
// its members: unknown members are skipped, a known one given twice fails with
// "duplicate field `{}`". `read_field(reader, index)` reads the value of field `index`.
// Returns which fields were given, for the caller's missing-field check.
template <std::size_t N, class ReadField>
json::JsonResult<std::array<bool, N>> read_object_fields(
    json::Reader& reader, const std::array<std::string_view, N>& fields, ReadField&& read_field) {
  if (auto r = reader.begin_object(); !r) return std::unexpected(r.error());
  std::array<bool, N> seen{};
  while (true) {
    auto key = reader.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) return seen;
    auto known = std::find(fields.begin(), fields.end(), **key);
    if (known == fields.end()) {
      if (auto r = reader.skip_value(); !r) return std::unexpected(r.error());
      continue;
    }
    auto index = static_cast<std::size_t>(known - fields.begin());
    if (seen[index]) {
      return std::unexpected(reader.error("duplicate field `" + std::string(fields[index]) + "`"));
    }
    seen[index] = true;
    if (auto r = read_field(reader, index); !r) return std::unexpected(r.error());
  }
}

}  // namespace vesk::registry_json
