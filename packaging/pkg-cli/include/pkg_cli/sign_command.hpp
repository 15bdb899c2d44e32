#pragma once

#include "pkg_cli/command_line.hpp"
#include "support/core/error.hpp"
#include "support/core/writer.hpp"

namespace vesk {

// Replaces the signature of the package file with one by the identity and writes the
// package back over the same file; the identity must be the package's publisher.
Result<void> run_sign(const Command::Sign& args, Writer& out, Writer& err);

}  // namespace vesk
