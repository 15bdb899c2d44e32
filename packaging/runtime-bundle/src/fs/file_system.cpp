#include "runtime_bundle/fs/file_system.hpp"

#include "support/fs/path_parts.hpp"

namespace vesk {
std::string join_path(std::string_view base, std::string_view part) {
  if (part.starts_with('/')) return std::string(part);
  std::string out(base);
  if (!out.empty() && !out.ends_with('/')) out.push_back('/');
  out.append(part);
  return out;
}

std::optional<std::string> file_name(std::string_view path) {
  auto parts = path_components(path);
  if (parts.empty()) return std::nullopt;
  std::string_view last = parts.back();
  if (last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

}  // namespace vesk
