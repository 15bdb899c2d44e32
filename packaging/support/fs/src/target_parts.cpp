/*
 * Splits a target path into its parent directory and final name, ignoring trailing slashes and
 * "/." endings. A final name that is empty, "." or ".." leaves `name` unset. join_target puts a
 * parent and a name back together.
 */
#include "support/fs/target_parts.hpp"

#include <string_view>

namespace vesk {
namespace {

// Always keeps at least one character, so "/" stays "/"; e.g. "a/b/./" becomes "a/b".
std::string_view strip_trailing(std::string_view path) {
  while (path.size() > 1) {
    if (path.back() == '/') {
      path.remove_suffix(1);
    } else if (path.ends_with("/.")) {
      path.remove_suffix(2);
    } else {
      break;
    }
  }
  return path;
}

}  // namespace

TargetParts split_target(const std::filesystem::path& target) {
  std::string_view path = strip_trailing(target.native());
  auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string_view parent =
      slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  if (slash != std::string_view::npos) {
    std::string_view stripped = strip_trailing(parent);
    // "/f" gives an empty parent, which becomes "/"; "a//b" gives parent "a".
    parent = stripped.empty() ? path.substr(0, 1) : stripped;  // a file just below the root
  }
  TargetParts parts{std::string(parent), std::nullopt};
  // e.g. "x/.." gives parent "x" and no name.
  if (!last.empty() && last != "." && last != "..") parts.name = std::string(last);
  return parts;
}

std::filesystem::path join_target(const std::string& parent, const std::string& name) {
  // Without a parent, the name alone is relative to the working directory.
  if (parent.empty()) return name;
  if (parent.back() == '/') return parent + name;
  return parent + "/" + name;
}

}  // namespace vesk
