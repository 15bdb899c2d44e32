#pragma once

#include <expected>

#include "runtime_bundle/bundle/bundle_error.hpp"
#include "runtime_bundle/commands/command_line.hpp"
#include "support/core/writer.hpp"

namespace vesk {

// verify: verifies the bundle and prints its summary to `out`; the failure is for the
// dispatch to report.
std::expected<void, BundleError> run_verify_command(const BundleCommand::Verify& command,
                                                    Writer& out);

}  // namespace vesk
