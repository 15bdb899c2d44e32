/*
 * Reads and writes IndexEntry JSON. Reading takes either an object with named members or an array
 * of exactly 11 values in the order of kFields. Both forms pass each value to read_field, which
 * picks a typed reader by the field's index. In object form, unknown keys are skipped, duplicate
 * keys fail, and every field except runtime is required. Writing leaves out runtime when it is
 * absent, which the object reader accepts back.
 */
#include "registry_types/index_entry.hpp"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "json_fields.hpp"

namespace vesk {
namespace {

using json::JsonResult;
using json::Reader;
using json::Value;

// The JSON keys, in the order of the record's members.
constexpr std::array<std::string_view, 11> kFields = {
    "app_id", "version", "package_id",         "zpak_hash",           "size_bytes", "arch",
    "isa",    "runtime", "publisher_identity", "publisher_signature", "ticket"};
// This is the position of "runtime" in kFields, and it must move if kFields is reordered. It marks
// the only field the object form may omit.
constexpr std::size_t kRuntime = 7;

// The index is a position in kFields. The callers only pass 0 to 10, so the default case stands
// for 10, which is "ticket".
JsonResult<void> read_field(Reader& reader, std::size_t index, IndexEntry& entry) {
  using namespace registry_json;
  switch (index) {
    case 0:
      return assign(read_string(reader), entry.app_id);
    case 1:
      return assign(read_string(reader), entry.version);
    case 2:
      return assign(read_string(reader), entry.package_id);
    case 3:
      return assign(read_string(reader), entry.zpak_hash);
    case 4:
      return assign(read_u64(reader), entry.size_bytes);
    case 5:
      return assign(read_arch(reader), entry.arch);
    case 6:
      return assign(read_string(reader), entry.isa);
    case 7:
      return assign(read_optional_string(reader), entry.runtime);
    case 8:
      return assign(read_string(reader), entry.publisher_identity);
    case 9:
      return assign(read_string(reader), entry.publisher_signature);
    default:
      return assign(read_string(reader), entry.ticket);
  }
}

JsonResult<IndexEntry> read_entry_object(Reader& reader) {
  IndexEntry entry;
  auto seen = registry_json::read_object_fields(
      reader, kFields, [&](Reader& r, std::size_t i) { return read_field(r, i, entry); });
  if (!seen) return std::unexpected(seen.error());
  // An omitted runtime keeps the value it had in the default-constructed entry. Missing fields are
  // checked in kFields order, so the first missing one is the one reported.
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (!(*seen)[i] && i != kRuntime) {
      return std::unexpected(reader.error(fmt::format("missing field `{}`", kFields[i])));
    }
  }
  return entry;
}

// The array form is purely positional, so runtime must be present in its slot, although it may be
// null.
JsonResult<IndexEntry> read_entry_array(Reader& reader) {
  if (auto r = reader.begin_array(); !r) return std::unexpected(r.error());
  IndexEntry entry;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    auto more = reader.next_element();
    if (!more) return std::unexpected(more.error());
    // For example, an array of 9 values ends on the tenth pass and fails with "invalid length 9".
    if (!*more) {
      return std::unexpected(reader.error(
          fmt::format("invalid length {}, expected struct IndexEntry with 11 elements", i)));
    }
    if (auto r = read_field(reader, i, entry); !r) return std::unexpected(r.error());
  }
  // After 11 values the array must close; a twelfth element fails as "trailing characters".
  auto more = reader.next_element();
  if (!more) return std::unexpected(more.error());
  if (*more) return std::unexpected(reader.error("trailing characters"));
  return entry;
}

}  // namespace

Value index_entry_json(const IndexEntry& entry) {
  Value v = Value::object();
  v.add("app_id", Value::string(entry.app_id))
      .add("version", Value::string(entry.version))
      .add("package_id", Value::string(entry.package_id))
      .add("zpak_hash", Value::string(entry.zpak_hash))
      .add("size_bytes", Value::unsigned_integer(entry.size_bytes))
      .add("arch", Value::string(std::string(arch_name(entry.arch))))
      .add("isa", Value::string(entry.isa));
  // Runtime is omitted rather than written as null. Either form reads back as an absent runtime.
  if (entry.runtime) v.add("runtime", Value::string(*entry.runtime));
  v.add("publisher_identity", Value::string(entry.publisher_identity))
      .add("publisher_signature", Value::string(entry.publisher_signature))
      .add("ticket", Value::string(entry.ticket));
  return v;
}

std::string write_index_entry_json(const IndexEntry& entry) {
  return json::to_pretty(index_entry_json(entry));
}

// Peeking does not consume the value. Any kind other than object or array is consumed by
// invalid_type and reported as "expected struct IndexEntry".
JsonResult<IndexEntry> read_index_entry_json(Reader& reader) {
  auto kind = reader.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == json::Kind::Object) return read_entry_object(reader);
  if (*kind == json::Kind::Array) return read_entry_array(reader);
  return registry_json::invalid_type(reader, "struct IndexEntry");
}

// After the entry is read, reader.finish() must also succeed, otherwise its error is returned in
// place of the entry.
JsonResult<IndexEntry> parse_index_entry_json(std::string_view text) {
  Reader reader(text);
  auto entry = read_index_entry_json(reader);
  if (!entry) return entry;
  if (auto r = reader.finish(); !r) return std::unexpected(r.error());
  return entry;
}

}  // namespace vesk
