#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::testing {

// The names of the entries below `dir` as GNU tar lists them (`tar -tf` of an archive of
// the directory, in a UTF-8 locale), relative to `dir`, sorted byte-wise; GNU tar's escapes
// for control characters are an independent check of ours. Empty (and the calling test
// failed) when tar does not answer.
std::vector<std::string> gnu_tar_names(const std::filesystem::path& dir);

}  // namespace vesk::testing
