#pragma once

#include <expected>
#include <set>
#include <string>

#include "runtime_bundle/bundle/bundle_error.hpp"

namespace vesk {

// Adds every entry below `dir` that is not a directory (links are not followed) to
// `found`, as its "/"-separated path relative to `dir`.
std::expected<void, BundleError> walk_payload(const std::string& dir, std::set<std::string>& found);

}  // namespace vesk
