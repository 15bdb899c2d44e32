/*
 * Reads and writes RegistryIndex JSON. The object form requires format, registry_id and
 * generated_unix, and any other field left out keeps its default. The array form is positional and
 * takes between 3 and 6 values. Both forms feed read_field, and packages are read element by
 * element with the IndexEntry reader. Writing always emits all six keys, with packages in their
 * stored order.
 */
#include "registry_types/registry_index.hpp"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "json_fields.hpp"

namespace vesk {
namespace {

using json::JsonResult;
using json::Reader;
using json::Value;

// The JSON keys, in the order of the record's members. The first three are required;
// the others default to empty.
constexpr std::array<std::string_view, 6> kFields = {
    "format", "registry_id", "generated_unix", "signer_identity", "signature", "packages"};
// The required fields are the first kRequired entries of kFields, so the order of kFields decides
// which fields are mandatory.
constexpr std::size_t kRequired = 3;

// Each element may be in either form that IndexEntry accepts. The first bad element fails the
// whole list, and [] yields an empty list.
JsonResult<std::vector<IndexEntry>> read_packages(Reader& reader) {
  auto kind = reader.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != json::Kind::Array) return registry_json::invalid_type(reader, "a sequence");
  if (auto r = reader.begin_array(); !r) return std::unexpected(r.error());
  std::vector<IndexEntry> packages;
  while (true) {
    auto more = reader.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) return packages;
    auto entry = read_index_entry_json(reader);
    if (!entry) return std::unexpected(entry.error());
    packages.push_back(std::move(*entry));
  }
}

// The format goes through read_u32, so a value above 4294967295 is refused rather than truncated.
JsonResult<void> read_field(Reader& reader, std::size_t index, RegistryIndex& index_doc) {
  using namespace registry_json;
  switch (index) {
    case 0:
      return assign(read_u32(reader), index_doc.format);
    case 1:
      return assign(read_string(reader), index_doc.registry_id);
    case 2:
      return assign(read_u64(reader), index_doc.generated_unix);
    case 3:
      return assign(read_string(reader), index_doc.signer_identity);
    case 4:
      return assign(read_string(reader), index_doc.signature);
    default:
      return assign(read_packages(reader), index_doc.packages);
  }
}

JsonResult<RegistryIndex> read_index_object(Reader& reader) {
  RegistryIndex index_doc;
  auto seen = registry_json::read_object_fields(
      reader, kFields, [&](Reader& r, std::size_t i) { return read_field(r, i, index_doc); });
  if (!seen) return std::unexpected(seen.error());
  for (std::size_t i = 0; i < kRequired; ++i) {
    if (!(*seen)[i]) {
      return std::unexpected(reader.error(fmt::format("missing field `{}`", kFields[i])));
    }
  }
  return index_doc;
}

// For example, [1, "r", 5] reads the three required fields and leaves the rest at their defaults,
// while [1, "r"] fails with "invalid length 2".
JsonResult<RegistryIndex> read_index_array(Reader& reader) {
  if (auto r = reader.begin_array(); !r) return std::unexpected(r.error());
  RegistryIndex index_doc;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    auto more = reader.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) {
      // Once the required positions are filled, an early close is accepted and returns what was
      // read so far.
      if (i >= kRequired) return index_doc;
      return std::unexpected(reader.error(
          fmt::format("invalid length {}, expected struct RegistryIndex with 6 elements", i)));
    }
    if (auto r = read_field(reader, i, index_doc); !r) return std::unexpected(r.error());
  }
  // A seventh value fails as "trailing characters".
  auto more = reader.next_element();
  if (!more) return std::unexpected(more.error());
  if (*more) return std::unexpected(reader.error("trailing characters"));
  return index_doc;
}

}  // namespace

// Packages are written in stored order, not in signing order. An empty signer identity or
// signature is still written as "".
Value registry_index_json(const RegistryIndex& index) {
  Value packages = Value::array();
  for (const auto& entry : index.packages) packages.push(index_entry_json(entry));
  Value v = Value::object();
  v.add("format", Value::unsigned_integer(index.format))
      .add("registry_id", Value::string(index.registry_id))
      .add("generated_unix", Value::unsigned_integer(index.generated_unix))
      .add("signer_identity", Value::string(index.signer_identity))
      .add("signature", Value::string(index.signature))
      .add("packages", std::move(packages));
  return v;
}

std::string write_registry_index_json(const RegistryIndex& index) {
  return json::to_pretty(registry_index_json(index));
}

JsonResult<RegistryIndex> read_registry_index_json(Reader& reader) {
  auto kind = reader.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == json::Kind::Object) return read_index_object(reader);
  if (*kind == json::Kind::Array) return read_index_array(reader);
  return registry_json::invalid_type(reader, "struct RegistryIndex");
}

// The document is returned only if reader.finish() also succeeds after the index has been read.
JsonResult<RegistryIndex> parse_registry_index_json(std::string_view text) {
  Reader reader(text);
  auto index = read_registry_index_json(reader);
  if (!index) return index;
  if (auto r = reader.finish(); !r) return std::unexpected(r.error());
  return index;
}

}  // namespace vesk
