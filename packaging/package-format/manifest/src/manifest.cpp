#include "package_format/manifest/manifest.hpp"

namespace vesk {

// Every field is a value type, so a member-wise copy shares nothing with the original.
Manifest clone_manifest(const Manifest& manifest) {
  return manifest;
}

}  // namespace vesk
