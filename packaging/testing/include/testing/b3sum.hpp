#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vesk::testing {

// The BLAKE3 hash of a file in hex, as the independent b3sum tool computes it; empty
// (and the calling test failed) when the tool does not answer.
std::string b3sum(const std::filesystem::path& path);

// The same for bytes held in memory, hashed from a file in a scratch directory.
std::string b3sum_of(std::string_view bytes);

}  // namespace vesk::testing
