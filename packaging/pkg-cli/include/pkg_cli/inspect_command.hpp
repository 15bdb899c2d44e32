#pragma once

#include "pkg_cli/command_line.hpp"
#include "support/core/error.hpp"
#include "support/core/writer.hpp"

namespace vesk {

// Prints what the package file holds, checking nothing: ids, signed root, the manifest
// as stored and the payload listing. Lines printed before a failure stay printed.
Result<void> run_inspect(const Command::Inspect& args, Writer& out, Writer& err);

}  // namespace vesk
