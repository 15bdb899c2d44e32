/*
 * Writes an outcome's text to the stream it names and hands back its exit status.
 */
#include "support/cli/outcome.hpp"

#include <unistd.h>

#include "support/fs/std_streams.hpp"

namespace vesk::cli {

int emit(const UsageOutcome& outcome) {
  write_all(outcome.stream == Stream::Stdout ? STDOUT_FILENO : STDERR_FILENO, outcome.text);
  return outcome.exit_status;
}

}  // namespace vesk::cli
