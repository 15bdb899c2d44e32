#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::testing {

// What a finished program printed and how it ended.
struct ProgramRun {
  std::string out;
  std::string err;
  int exit_status = -1;  // -1 when the program was ended by a signal
  int signal = 0;        // the signal that ended it, else 0

  // The status as a shell reports it: the exit status, or 128 + the signal number.
  int status() const { return signal != 0 ? 128 + signal : exit_status; }
};

// How to run a program. Every member has an initializer, so that a test may name only
// those it sets ({.env = ...}).
struct RunOptions {
  std::optional<std::string> argv0{};             // the name the program sees; none: its path
  std::optional<std::vector<std::string>> env{};  // the whole environment; none: inherited
  std::string cwd{};                              // empty: the test's own working directory
  std::optional<std::string> stdin_text{};        // none: standard input is /dev/null
  std::optional<std::string> stdout_file{};       // standard output goes here instead of the pipe
  bool stdout_closed_pipe = false;  // standard output is a pipe nobody reads from any more
  bool stdout_closed = false;       // the program starts with descriptor 1 closed
  int umask = -1;                   // -1: inherited
  std::optional<uid_t> uid{};       // run as this user and group id (needs root)
  // Resource limits (RLIMIT_AS, RLIMIT_FSIZE, ...) set to these values, soft and hard.
  std::vector<std::pair<int, rlim_t>> limits{};
  // Called with the program's pid on a thread of its own once the program is started, for
  // a test that acts on it while it runs (sends it a signal). The run ends when both the
  // program and this have; until then the pid stays the program's, ended or not.
  std::function<void(pid_t)> while_running{};
};

// Runs `program` with `args` (after argv[0]), feeds it the given standard input, waits
// for it and captures both output streams. The program starts with SIGPIPE and SIGXFSZ at
// their default action, whatever this process does with them. A child that cannot be set
// up ends with status 123 (limits), 124 (user), 125 (stdout file), 126 (directory) or 127
// (exec).
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const RunOptions& options = {});

}  // namespace vesk::testing
