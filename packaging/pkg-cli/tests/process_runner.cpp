/*
 * Runs a program as a child process with stdin on /dev/null and its stdout and stderr captured
 * through pipes. It then reports the child's exit status or terminating signal. run_process
 * creates the pipes and forks, and exec_child rewires the child's descriptors before execv. The
 * parent drains both pipes before it waits.
 */
#include "process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

namespace vesk::testing {
namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    // O_CLOEXEC keeps the pipe ends out of the executed program; the copies that dup2 makes on
    // descriptors 1 and 2 do not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    read = fds[0];
    write = fds[1];
  }
};

[[noreturn]] void exec_child(const std::string& program, const std::vector<std::string>& args,
                             const RunOptions& options, const Pipe& out, const Pipe& err) {
  ::dup2(out.write, STDOUT_FILENO);
  ::dup2(err.write, STDERR_FILENO);
  int null = ::open("/dev/null", O_RDONLY);
  ::dup2(null, STDIN_FILENO);
  if (options.stdout_closed) ::close(STDOUT_FILENO);
  if (options.umask >= 0) ::umask(static_cast<mode_t>(options.umask));
  if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(127);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

// Reads both pipes to their end, whichever the program fills first.
void drain(int out_fd, int err_fd, ProcessResult& result) {
  std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  int open_count = 2;
  char buffer[4096];
  while (open_count > 0) {
    // Polling both pipes keeps the child from blocking on a full pipe that the parent is not
    // reading.
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // On EOF, or on a read error other than EINTR, the descriptor is closed; a negative fd
        // makes poll ignore that slot.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const RunOptions& options) {
  Pipe out, err;
  // This end is closed before the fork, so no process holds it and the child's writes to stdout
  // meet a broken pipe. The parent drains /dev/null in its place, which gives EOF at once.
  if (options.stdout_closed_pipe) ::close(out.read);
  pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) exec_child(program, args, options, out, err);
  ::close(out.write);
  ::close(err.write);
  // The parent's write ends were closed just above, so each pipe reaches EOF once the child exits.
  ProcessResult result;
  if (options.stdout_closed_pipe) {
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    drain(null, err.read, result);
  } else {
    drain(out.read, err.read, result);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Only one of exit_status and signal is set, depending on how the child ended.
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace vesk::testing
