#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "package_format/digest.hpp"
#include "support/toml_error.hpp"

namespace vesk {

inline constexpr std::uint32_t PACKAGE_FORMAT_VERSION = 1;

// `zpak.toml`, the descriptor at the head of a package file.
struct PackageDescriptor {
  std::string package_id;  // the id's text, checked by the reader's caller
  std::uint32_t format = 0;
};

// The two lines a package file carries: package_id = "zpak:…" and format = 1.
std::string encode_package_descriptor(const PackageId& id);

std::expected<PackageDescriptor, toml::TomlError> parse_package_descriptor(std::string_view text);

}  // namespace vesk
