#include <malloc.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pkg_cli/program.hpp"
#include "support/fs/std_streams.hpp"
#include "support/fs/stop_signals.hpp"

int main(int argc, char** argv) {
  // Freed memory stays with the process for the next allocation. A command streams through
  // a few megabytes of buffers, and on the virtual machines it runs on, a page touched for
  // the first time costs about ten microseconds, and one given back a TLB flush on every CPU
  // that runs one of its threads.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
  vesk::prepare_standard_streams();
  vesk::remove_temporaries_on_stop_signals();
  const std::vector<std::string> args(argv, argv + argc);
  // Both writers go straight to their descriptors: nothing waits in a buffer, so
  // standard output is complete on every exit.
  vesk::StdWriter out(STDOUT_FILENO, "stdout");
  vesk::StdWriter err(STDERR_FILENO, "stderr");
  const vesk::ProgramExit exit = vesk::run_program(args, out, err);
  if (!exit.text.empty()) {
    const int fd = exit.stream == vesk::cli::Stream::Stdout ? STDOUT_FILENO : STDERR_FILENO;
    vesk::write_all(fd, exit.text);  // best effort: the status stays what it is
  }
  return exit.status;
}
