/*
 * Turns a RegistryEntry into a JSON value tree and into pretty-printed text. Every member becomes
 * a key, including signature_hex. Categories become an array of strings, and versions become an
 * array of objects built by version_json.
 */
#include "registry_types/registry_entry.hpp"

namespace vesk {
namespace {

using json::Value;

// An absent value still yields its key, with null as the value, so icon_url, source_url and
// homepage always appear in the output.
Value optional_string(const std::optional<std::string>& text) {
  return text ? Value::string(*text) : Value::null();
}

Value version_json(const EntryVersion& v) {
  Value out = Value::object();
  out.add("version", Value::string(v.version))
      .add("zpak_url", Value::string(v.zpak_url))
      .add("zpak_root_hash_hex", Value::string(v.zpak_root_hash_hex))
      .add("zpak_size_bytes", Value::unsigned_integer(v.zpak_size_bytes))
      .add("released_at_unix", Value::unsigned_integer(v.released_at_unix));
  return out;
}

}  // namespace

// The two arrays are built first and then moved into the object. The signature is written even
// though the signed payload excludes it, so a written entry carries the signature alongside the
// fields it covers.
Value registry_entry_json(const RegistryEntry& entry) {
  Value categories = Value::array();
  for (const auto& category : entry.categories) categories.push(Value::string(category));
  Value versions = Value::array();
  for (const auto& version : entry.versions) versions.push(version_json(version));
  Value out = Value::object();
  out.add("package_id", Value::string(entry.package_id))
      .add("name", Value::string(entry.name))
      .add("description", Value::string(entry.description))
      .add("categories", std::move(categories))
      .add("icon_url", optional_string(entry.icon_url))
      .add("source_url", optional_string(entry.source_url))
      .add("homepage", optional_string(entry.homepage))
      .add("publisher_pubkey_hex", Value::string(entry.publisher_pubkey_hex))
      .add("versions", std::move(versions))
      .add("updated_at_unix", Value::unsigned_integer(entry.updated_at_unix))
      .add("signature_hex", Value::string(entry.signature_hex));
  return out;
}

std::string write_registry_entry_json(const RegistryEntry& entry) {
  return json::to_pretty(registry_entry_json(entry));
}

}  // namespace vesk
