#pragma once

#include <expected>
#include <string_view>

#include "runtime_bundle/bundle/bundle_error.hpp"
#include "runtime_bundle/host/environment.hpp"
#include "support/core/writer.hpp"

namespace vesk {

// path: prints the directory of the bundle of `version` to `out`; the failure is for
// the dispatch to report.
std::expected<void, BundleError> print_bundle_path(std::string_view version, bool system,
                                                   const Environment& env, Writer& out);

}  // namespace vesk
