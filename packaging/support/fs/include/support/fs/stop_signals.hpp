#pragma once

#include <signal.h>

#include <array>

namespace vesk {

// The signals that ask a command to stop: Ctrl-C, kill's default, and the loss of the
// terminal.
inline constexpr std::array<int, 3> kStopSignals{SIGINT, SIGTERM, SIGHUP};

// Process start-up, before a command runs: a stop signal then removes the temporary files
// the process has not yet renamed or removed (temporary_file.hpp) and the files it has made
// in place and not yet kept (pending_file.hpp), and ends the process
// as the signal would have, so that its parent sees the signal in the exit status. A stop
// signal that the process was started ignoring stays ignored (nohup, a background job).
// Whoever installs a handler of its own later (Ctrl-C for a server) takes the signal over.
void remove_temporaries_on_stop_signals();

}  // namespace vesk
