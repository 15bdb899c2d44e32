/*
 * Gives the entrypoint program's path from a manifest, only for app and service packages whose bin
 * is valid UTF-8, with leading "./" removed and backslashes turned into slashes.
 */
#include "package_format/entrypoint_path.hpp"

#include <algorithm>

#include "support/utf8.hpp"

namespace vesk {

std::string normalize_bin_path(std::string_view bin) {
  while (bin.starts_with("./")) bin.remove_prefix(2);
  std::string out(bin);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::optional<std::string> entrypoint_path(const Manifest& manifest) {
  auto kind = manifest.package.kind;
  if (kind != PackageKind::App && kind != PackageKind::Service) return std::nullopt;
  if (!manifest.entrypoint || !is_valid_utf8(manifest.entrypoint->bin)) return std::nullopt;
  return normalize_bin_path(manifest.entrypoint->bin);
}

}  // namespace vesk
