#pragma once

#include <string>
#include <vector>

namespace vesk::testing {

// What a finished program left behind.
struct ProcessResult {
  std::string out;
  std::string err;
  int exit_status = -1;  // -1 when the program was ended by a signal
  int signal = 0;        // the signal that ended it, else 0
};

struct RunOptions {
  std::string cwd;                  // empty: the test's own working directory
  bool stdout_closed_pipe = false;  // standard output is a pipe nobody reads from any more
  bool stdout_closed = false;       // the program starts with descriptor 1 closed
  int umask = -1;                   // -1: inherited
};

// Runs `program` with `args` (the program path is passed as the first argument), waits
// for it and captures both output streams.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const RunOptions& options = {});

}  // namespace vesk::testing
