#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::testing {

// The names of the entries below `dir` as GNU tar lists them (`tar -tf` of an archive of
// the directory, in `locale`, UTF-8 unless told), relative to `dir`, sorted byte-wise; GNU
// tar's escapes for control characters are an independent check of ours. In the C locale
// tar shows every byte above ASCII in octal. Empty (and the calling test failed) when tar
// does not answer.
std::vector<std::string> gnu_tar_names(const std::filesystem::path& dir,
                                       const std::string& locale = "C.UTF-8");

}  // namespace vesk::testing
