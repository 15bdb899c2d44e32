#include <malloc.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pkg_cli/program.hpp"
#include "support/fs/room_to_start.hpp"
#include "support/fs/std_streams.hpp"
#include "support/fs/stop_signals.hpp"

int main(int argc, char** argv) {
  // One malloc arena for every thread: each thread's own reserves 64 MiB of address space,
  // and the threads allocate little. Verifying a 283 MB package on 8 CPUs reaches 491 MB of
  // address space with an arena per thread, 33 MB with one.
  ::mallopt(M_ARENA_MAX, 1);
  vesk::prepare_standard_streams();
  if (!vesk::has_room_to_start()) {
    vesk::say_without_room({"Error: ", vesk::kNoRoomText, "\n"});
    return 1;
  }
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
