#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "package_format/model/digest.hpp"
#include "support/core/error.hpp"
#include "support/toml/error.hpp"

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

// The package id a package file's descriptor declares, with the file reader's messages: a
// missing descriptor, an id that does not parse (with the id error's message); any format.
Result<PackageId> declared_package_id_of(const std::optional<PackageDescriptor>& descriptor);

// The same with the loader's messages: a missing descriptor, another format version, an id
// that does not parse (with the id error's diagnostic form).
Result<PackageId> loaded_package_id_of(const std::optional<PackageDescriptor>& descriptor);

}  // namespace vesk
