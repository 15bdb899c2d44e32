#pragma once

#include "pkg_cli/command_line.hpp"
#include "support/core/error.hpp"
#include "support/core/writer.hpp"

namespace vesk {

// Checks the package and prints its verdict on `out`. Gives the exit status of the
// verdict: 0 trusted, 2 sound but signed by an untrusted key, 1 a check failed. An error
// means no verdict could be reached (unreadable file, malformed key, missing root).
Result<int> run_verify(const Command::Verify& args, Writer& out, Writer& err);

}  // namespace vesk
