/*
 * Parses zpak.toml text into a `PackageDescriptor`, requiring both `package_id` and `format`; any
 * TOML or record error comes back as a `TomlError`.
 */
#include "package_format/package_descriptor.hpp"
#include "support/toml_record.hpp"

namespace vesk {

std::expected<PackageDescriptor, toml::TomlError> parse_package_descriptor(std::string_view text) {
  using toml::field;
  return toml::read_document(text, [](const toml::Value& root) {
    return toml::Record<PackageDescriptor>(
               "PackageDescriptor",
               {
                   field("package_id", &PackageDescriptor::package_id).required(),
                   field("format", &PackageDescriptor::format).required(),
               })
        .read(root);
  });
}

}  // namespace vesk
