#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "runtime_bundle/bundle_error.hpp"
#include "support/toml/error.hpp"
#include "support/toml/value.hpp"

namespace vesk {

// One payload file of a bundle.
struct BundleFile {
  std::string path;  // relative to the bundle root, "/"-separated
  std::string hash;  // BLAKE3 of the content, lowercase hex
  std::uint64_t size = 0;

  friend bool operator==(const BundleFile&, const BundleFile&) = default;
};

// The content of bundle.toml.
struct BundleManifest {
  std::string version;
  std::string arch;
  std::string root_hash;
  std::vector<BundleFile> files;
  std::uint64_t produced_at = 0;
  std::optional<std::string> publisher_hex;
  std::optional<std::string> signature_hex;

  // Whether both signature fields are there; with only one the bundle counts as unsigned.
  bool is_signed() const { return publisher_hex.has_value() && signature_hex.has_value(); }

  friend bool operator==(const BundleManifest&, const BundleManifest&) = default;
};

// The text of bundle.toml. Fails only for a number TOML cannot hold.
std::expected<std::string, BundleError> encode_bundle_manifest(const BundleManifest& manifest);

// Reads the text of bundle.toml (a leading byte-order mark skipped). Unknown keys are
// ignored; `files` defaults to empty and `produced_at` to 0. Hashes, keys and paths are
// not checked here.
std::expected<BundleManifest, toml::TomlError> decode_bundle_manifest(std::string_view text);

// Reads one element of `files`: a table with path, hash and size, or an array holding
// them in that order.
std::expected<BundleFile, toml::TomlError> decode_bundle_file(const toml::Value& value);

}  // namespace vesk
