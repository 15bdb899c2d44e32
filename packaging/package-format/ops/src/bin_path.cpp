/*
 * Strips all leading "./" pairs, then turns backslashes into slashes.
 */
#include "package_format/ops/bin_path.hpp"

#include <algorithm>

namespace vesk {

std::string normalize_bin_path(std::string_view bin) {
  while (bin.starts_with("./")) bin.remove_prefix(2);
  std::string out(bin);
  // Runs after stripping, so ".\a" becomes "./a".
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace vesk
