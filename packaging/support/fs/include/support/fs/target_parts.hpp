#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vesk {

// A target path split into the directory that holds it and its final component.
// Trailing slashes and "." components name nothing of their own and are dropped.
struct TargetParts {
  std::string parent;               // empty for a bare name
  std::optional<std::string> name;  // none when the path ends in ".." or is a root
};

TargetParts split_target(const std::filesystem::path& target);

// `name` inside `parent`, with one slash between them; `name` alone for an empty parent.
std::filesystem::path join_target(const std::string& parent, const std::string& name);

}  // namespace vesk
