#include "runtime_bundle/fs/file_system.hpp"

#include "support/fs/path_parts.hpp"
#include "support/fs/target_parts.hpp"

namespace vesk {
std::string join_path(std::string_view base, std::string_view part) {
  // An absolute part is a whole path of its own: `base` does not apply to it.
  if (part.starts_with('/')) return std::string(part);
  return join_target(std::string(base), std::string(part));
}

std::optional<std::string> file_name(std::string_view path) {
  auto parts = path_components(path);
  if (parts.empty()) return std::nullopt;
  std::string_view last = parts.back();
  if (last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

}  // namespace vesk
