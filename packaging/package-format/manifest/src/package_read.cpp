/*
 * Reads the `[package]` table, with its nested `isa` subtable, into a Package through toml::Record
 * field lists. `id`, `version` and `kind` must be present. Enum fields go through
 * read_manifest_enum, using small named wrappers so that each field gets a plain reader function.
 */
#include "package_format/manifest/enum_read.hpp"
#include "package_format/manifest/tables.hpp"
#include "support/toml/record.hpp"

namespace vesk {

using toml::field;
using toml::Record;

// Each wrapper fixes the template argument of read_manifest_enum, so the Record field can take an
// ordinary function.
ReadResult<PackageKind> read_package_kind(const toml::Value& value) {
  return read_manifest_enum<PackageKind>(value);
}

ReadResult<X86Level> read_x86_level(const toml::Value& value) {
  return read_manifest_enum<X86Level>(value);
}

ReadResult<Aarch64Level> read_aarch64_level(const toml::Value& value) {
  return read_manifest_enum<Aarch64Level>(value);
}

// A present string always gives a set optional. A non-string value returns read_string's error
// unchanged.
ReadResult<std::optional<std::string>> read_optional_string(const toml::Value& value) {
  auto text = toml::read_string(value);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

// Neither level is required, so an absent key leaves that architecture unset.
ReadResult<IsaRequirements> read_isa_table(const toml::Value& value) {
  return Record<IsaRequirements>(
             "IsaRequirements",
             {
                 field("x86_64", &IsaRequirements::x86_64, read_x86_level),
                 field("aarch64", &IsaRequirements::aarch64, read_aarch64_level),
             })
      .read(value);
}

// Only `id`, `version` and `kind` are required. The name, category and runtime strings are read
// into optionals.
ReadResult<Package> read_package_table(const toml::Value& value) {
  return Record<Package>("Package",
                         {
                             field("id", &Package::id).required(),
                             field("name", &Package::name, read_optional_string),
                             field("category", &Package::category, read_optional_string),
                             field("version", &Package::version).required(),
                             field("kind", &Package::kind, read_package_kind).required(),
                             field("runtime", &Package::runtime, read_optional_string),
                             field("isa", &Package::isa, read_isa_table),
                         })
      .read(value);
}

}  // namespace vesk
