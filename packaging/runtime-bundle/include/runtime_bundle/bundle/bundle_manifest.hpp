#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace vesk
