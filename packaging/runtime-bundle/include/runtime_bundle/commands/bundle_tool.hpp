#pragma once

#include <span>
#include <string>

#include "runtime_bundle/host/environment.hpp"
#include "support/core/writer.hpp"

namespace vesk {

// The whole run of vesk-runtime-bundle over the process arguments (program path first):
// parses them, runs one command and reports its failure as
// "vesk-runtime-bundle <command words>: <message>". Returns the exit status.
int run_bundle_tool(std::span<const std::string> args, Writer& out, Writer& err,
                    const Environment& env);

}  // namespace vesk
