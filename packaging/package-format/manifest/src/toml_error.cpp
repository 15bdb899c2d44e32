/*
 * Wraps either a TOML writing error or a TOML reading error in one ManifestTomlError; kind says
 * which member is filled. message() prefixes the direction, and debug() names the variant around
 * the inner debug text.
 */
#include "package_format/manifest/toml_error.hpp"

#include <utility>

namespace vesk {

ManifestTomlError ManifestTomlError::from_encode(toml::WriteError error) {
  ManifestTomlError out;
  out.kind = Kind::Encode;
  out.encode = std::move(error);
  return out;
}

ManifestTomlError ManifestTomlError::from_toml(toml::TomlError error) {
  ManifestTomlError out;
  out.kind = Kind::Toml;
  out.toml = std::move(error);
  return out;
}

std::string ManifestTomlError::message() const {
  switch (kind) {
    case Kind::Encode:
      return "TOML encode failed: " + encode.message;
    case Kind::Toml:
      return "TOML decode failed: " + toml.text();
  }
  return {};
}

std::string ManifestTomlError::debug() const {
  switch (kind) {
    case Kind::Encode:
      return "Encode(" + encode.debug() + ")";
    case Kind::Toml:
      return "Toml(" + toml.debug() + ")";
  }
  return {};
}

}  // namespace vesk
