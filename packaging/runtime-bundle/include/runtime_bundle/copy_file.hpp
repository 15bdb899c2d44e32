#pragma once

#include <expected>
#include <string>

#include "runtime_bundle/bundle_error.hpp"

namespace vesk {

// Copies the regular file at `source` (links followed) to the file `name` in the
// directory `dir_fd`, created with the source's permission bits or truncated. A source
// that is not a regular file is refused before it is opened; a destination that is a
// link is never followed, and one that is the source itself is refused before anything
// is truncated.
std::expected<void, BundleError> copy_file(const std::string& source, int dir_fd,
                                           const std::string& name);

}  // namespace vesk
