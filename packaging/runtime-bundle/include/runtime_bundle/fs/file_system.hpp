#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// Path join of the platform: a second part that begins with "/" replaces the first;
// otherwise one "/" goes between them unless the first is empty or already ends with one.
std::string join_path(std::string_view base, std::string_view part);

// The last normal component of `path`, ignoring a trailing "/" or "/."; none for a path
// that ends in "..", for "." and for a root.
std::optional<std::string> file_name(std::string_view path);

}  // namespace vesk
