#pragma once

#include <expected>

#include "runtime_bundle/bundle/bundle_error.hpp"
#include "runtime_bundle/commands/command_line.hpp"
#include "runtime_bundle/host/environment.hpp"
#include "support/core/writer.hpp"

namespace vesk {

// build: builds the bundle and prints its summary to `out`; the failure is for the
// dispatch to report.
std::expected<void, BundleError> run_build_command(const BundleCommand::Build& command,
                                                   const Environment& env, Writer& out);

}  // namespace vesk
