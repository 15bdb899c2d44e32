#pragma once

#include <span>
#include <string>

#include "pkg_cli/command_line.hpp"
#include "support/cli/parser.hpp"
#include "support/core/error.hpp"
#include "support/core/writer.hpp"

namespace vesk {

// Runs the one command and gives the exit status it asks for: 0 on success, the
// verdict's status for verify (0, 1 or 2). An error is the command's failure.
Result<int> run_command(const Command& command, Writer& out, Writer& err);

// How the process ends: the last text to print (help, version, a usage error or the
// error report; empty after a command that succeeded or gave a verdict), its stream, and
// the exit status. Printing that text is best effort: a failure there must not change
// the status.
struct ProgramExit {
  int status = 0;
  std::string text;
  cli::Stream stream = cli::Stream::Stderr;
};

// The whole program after start-up: parses the arguments (program path first), runs the
// command with `out` and `err` for its results and progress lines, and says how to end.
ProgramExit run_program(std::span<const std::string> args, Writer& out, Writer& err);

}  // namespace vesk
