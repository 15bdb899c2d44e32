/*
 * Writes the two-line TOML descriptor holding a package id and the current PACKAGE_FORMAT_VERSION.
 */
#include <fmt/format.h>

#include "package_format/model/package_descriptor.hpp"

namespace vesk {

std::string encode_package_descriptor(const PackageId& id) {
  return fmt::format("package_id = \"{}\"\nformat = {}\n", format_package_id(id),
                     PACKAGE_FORMAT_VERSION);
}

}  // namespace vesk
