#pragma once

#include "pkg_cli/command_line.hpp"
#include "support/core/error.hpp"
#include "support/core/writer.hpp"

namespace vesk {

// Prints a signed registry entry for the package as JSON.
Result<void> run_entry(const Command::Entry& args, Writer& out, Writer& err);

}  // namespace vesk
