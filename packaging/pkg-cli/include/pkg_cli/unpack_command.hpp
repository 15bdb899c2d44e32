#pragma once

#include "pkg_cli/command_line.hpp"
#include "support/core/error.hpp"
#include "support/core/writer.hpp"

namespace vesk {

// Extracts the payload and a re-encoded copy of the manifest into `dest`, the
// entrypoint of an application or service made executable. Verifies nothing.
Result<void> run_unpack(const Command::Unpack& args, Writer& out, Writer& err);

}  // namespace vesk
