#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace vesk::testing {

// The whole content of a file; empty when it cannot be read.
std::string slurp(const std::filesystem::path& path);

// Writes `content` to `path` with mode `mode`, making the parent directories first; a
// failure fails the calling test.
void write_file(const std::filesystem::path& path, std::string_view content, mode_t mode = 0644);

// The permission bits of `path` (not following a final link), or ~0 when it is absent.
unsigned file_mode(const std::filesystem::path& path);

}  // namespace vesk::testing
