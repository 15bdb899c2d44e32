#pragma once

#include <filesystem>

namespace vesk::testing {

// Leaves a Unix-domain socket at `path`, bound and closed: a name in the file system that
// is no regular file and whose open fails (ENXIO). A failure fails the calling test.
void make_unix_socket(const std::filesystem::path& path);

}  // namespace vesk::testing
