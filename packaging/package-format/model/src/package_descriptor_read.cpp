/*
 * Reads the descriptor TOML into a PackageDescriptor, requiring both fields, and derives a
 * PackageId from an optional descriptor in two ways. declared_package_id_of checks only the id
 * text and reports its errors in message form. loaded_package_id_of first rejects any format other
 * than PACKAGE_FORMAT_VERSION and reports id errors in debug form. Both fail with the same text
 * when no descriptor exists.
 */
#include "package_format/model/package_descriptor.hpp"

#include <fmt/format.h>

#include "support/core/quote.hpp"
#include "support/toml/record.hpp"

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

Result<PackageId> declared_package_id_of(const std::optional<PackageDescriptor>& descriptor) {
  if (!descriptor) return fail(".zpak is missing zpak.toml");
  auto id = parse_package_id(descriptor->package_id);
  if (!id) {
    return fail(fmt::format("bad package id {}: {}", quote_text(descriptor->package_id),
                            id.error().message()));
  }
  return *id;
}

Result<PackageId> loaded_package_id_of(const std::optional<PackageDescriptor>& descriptor) {
  if (!descriptor) return fail(".zpak is missing zpak.toml");
  // The format is checked before the id, so a descriptor with both a wrong format and a bad id
  // reports the format.
  if (descriptor->format != PACKAGE_FORMAT_VERSION) {
    return fail(fmt::format("unsupported zpak format {}; expected {}", descriptor->format,
                            PACKAGE_FORMAT_VERSION));
  }
  auto id = parse_package_id(descriptor->package_id);
  if (!id) {
    return fail(fmt::format("bad package id {}: {}", quote_text(descriptor->package_id),
                            id.error().debug()));
  }
  return *id;
}

}  // namespace vesk
