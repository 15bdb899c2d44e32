#pragma once

#include "pkg_cli/command_line.hpp"
#include "support/core/error.hpp"
#include "support/core/writer.hpp"

namespace vesk {

// Makes a new publisher identity file at `out` (never over an existing one, readable
// by the owner alone from its creation) and prints the public key in hex on `out`.
Result<void> run_keygen(const Command::Keygen& args, Writer& out, Writer& err);

}  // namespace vesk
