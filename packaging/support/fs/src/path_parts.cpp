/*
 * Splits slash-separated text into components and builds parent paths from them. The components
 * are views into the caller's text, so they stay valid only as long as that text does.
 */
#include "support/fs/path_parts.hpp"

namespace vesk {

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  bool first = true;
  // `<=` lets the last component be read when no slash follows it: "a//b/" gives "a" and "b", and
  // empty parts are skipped.
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    // "." is kept only as the very first component of a relative path: "./x" gives ".", "x", while
    // "a/./b" gives "a", "b".
    if (!part.empty() && (part != "." || (first && !path.starts_with('/')))) out.push_back(part);
    first = false;
    pos = end + 1;
  }
  return out;
}

std::string parent_path(std::string_view path) {
  auto parts = path_components(path);
  if (parts.empty()) return {};
  if (parts.size() == 1) return path.starts_with('/') ? std::string("/") : std::string();
  // Cut the text right after the second-to-last component.
  std::string_view before = parts[parts.size() - 2];
  // The offset where that component's view ends: for "/a//b/c" the component "b" ends at 5, giving
  // "/a//b".
  auto end = static_cast<std::size_t>(before.data() + before.size() - path.data());
  return std::string(path.substr(0, end));
}

SlashSplit split_at_last_slash(std::string_view path) {
  auto slash = path.rfind('/');
  // Without a slash, the whole text is the name and the directory part is empty.
  if (slash == std::string_view::npos) return {{}, path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace vesk
