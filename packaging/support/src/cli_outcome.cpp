/*
 * Writes a usage outcome's text to stdout or stderr, as its stream says, and returns its exit
 * status.
 */
#include "support/cli_outcome.hpp"

#include <unistd.h>

#include "support/std_streams.hpp"

namespace vesk::cli {

int emit(const UsageOutcome& outcome) {
  write_all(outcome.stream == Stream::Stdout ? STDOUT_FILENO : STDERR_FILENO, outcome.text);
  return outcome.exit_status;
}

}  // namespace vesk::cli
