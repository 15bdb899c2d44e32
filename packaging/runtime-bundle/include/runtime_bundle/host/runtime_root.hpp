#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "runtime_bundle/bundle/bundle_error.hpp"
#include "runtime_bundle/host/environment.hpp"

namespace vesk {

// Where bundles are installed for every user.
inline constexpr std::string_view kSystemBundleDir = "/usr/lib/vesk-runtime";

// The per-user runtime root: VESK_RUNTIME_BUNDLE_DIR itself, else an absolute
// XDG_DATA_HOME, else HOME, else the password database's home directory (the last
// three joined with "vesk-runtime" under their data directory).
std::expected<std::string, BundleError> resolve_runtime_root(const Environment& env);

// The directory of the bundle of `version`: the system one with `system`; otherwise the
// per-user one when installed, else the system one when installed, else where the
// per-user one would go. `system_dir` stands in for the system directory in tests.
std::expected<std::string, BundleError> bundle_path(std::string_view version, bool system,
                                                    const Environment& env,
                                                    std::string_view system_dir = kSystemBundleDir);

}  // namespace vesk
