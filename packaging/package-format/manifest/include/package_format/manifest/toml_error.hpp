#pragma once

#include <ostream>
#include <string>

#include "support/toml/error.hpp"
#include "support/toml/writer.hpp"

namespace vesk {

// A failed reading or re-encoding of a manifest. It has no cause of its own: the TOML
// reader's positioned text is part of its message.
struct ManifestTomlError {
  enum class Kind { Encode, Toml };
  Kind kind = Kind::Toml;
  toml::WriteError encode;  // Encode: the writer's failure
  toml::TomlError toml;     // Toml: the reading failure

  static ManifestTomlError from_encode(toml::WriteError error);
  static ManifestTomlError from_toml(toml::TomlError error);

  // "TOML encode failed: {}" or "TOML decode failed: {}"; the latter spans several
  // lines and ends with a line feed, as the reader's printed text does.
  std::string message() const;

  // Encode(WriteError { ... }) or Toml(TomlError { ... }).
  std::string debug() const;

  friend bool operator==(const ManifestTomlError&, const ManifestTomlError&) = default;
};

inline std::string manifest_toml_error_text(const ManifestTomlError& error) {
  return error.message();
}

inline std::string debug_manifest_toml_error(const ManifestTomlError& error) {
  return error.debug();
}

inline std::ostream& operator<<(std::ostream& out, const ManifestTomlError& error) {
  return out << error.message();
}

}  // namespace vesk
