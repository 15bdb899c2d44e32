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

// `path` cut at its last "/", taken as written: nothing is dropped or resolved, so "a/b/"
// has the name "" and "/x" has the head "". A path without a "/" is all name. For text
// whose trailing "/" or "." must keep its meaning; split_target (target_parts.hpp) drops them.
struct SlashSplit {
  std::string_view head;  // what comes before the last "/"
  std::string_view name;  // what comes after it
};
SlashSplit split_at_last_slash(std::string_view path);

}  // namespace vesk
