#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The components of a path as the platform reads it: empty and "." parts dropped, except
// a leading "." which stands for the current directory.
std::vector<std::string_view> path_components(std::string_view path);

// The parent of `path`: the path without its last component (trailing "/" and "."
// components ignored); empty for a bare name.
std::string parent_path(std::string_view path);

}  // namespace vesk
