#pragma once

#include "pkg_cli/command_line.hpp"
#include "support/core/error.hpp"
#include "support/core/writer.hpp"

namespace vesk {

// Publishes the package to a local, file:// or http(s):// registry.
Result<void> run_publish(const Command::Publish& args, Writer& out, Writer& err);

}  // namespace vesk
