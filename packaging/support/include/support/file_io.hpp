#pragma once

#include <filesystem>
#include <string>

#include "support/error.hpp"

namespace vesk {

// The whole file; the error is the operating system's, e.g.
// "No such file or directory (os error 2)".
Result<std::string> read_file(const std::filesystem::path& path);

// A path as the user wrote it, with bytes that are not UTF-8 shown as U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace vesk
