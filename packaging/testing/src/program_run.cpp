#include "testing/program_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <thread>

namespace vesk::testing {
namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    read = fds[0];
    write = fds[1];
  }
};

std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

void redirect_stdout(const RunOptions& options, const Pipe& out) {
  if (!options.stdout_file) {
    ::dup2(out.write, STDOUT_FILENO);
    return;
  }
  int fd = ::open(options.stdout_file->c_str(), O_WRONLY);
  if (fd < 0) ::_exit(125);
  ::dup2(fd, STDOUT_FILENO);
}

[[noreturn]] void exec_child(const std::string& program, const std::vector<std::string>& argv,
                             const RunOptions& options, const Pipe& in, const Pipe& out,
                             const Pipe& err) {
  if (options.stdin_text) {
    ::dup2(in.read, STDIN_FILENO);
  } else {
    ::dup2(::open("/dev/null", O_RDONLY), STDIN_FILENO);
  }
  redirect_stdout(options, out);
  ::dup2(err.write, STDERR_FILENO);
  if (options.stdout_closed) ::close(STDOUT_FILENO);
  // Signals this process ignores now and then (SIGPIPE while it feeds a program, SIGXFSZ
  // under a FileSizeLimit) start at their default: the test sees what the program does.
  ::signal(SIGPIPE, SIG_DFL);
  ::signal(SIGXFSZ, SIG_DFL);
  if (options.umask >= 0) ::umask(static_cast<mode_t>(options.umask));
  if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
  if (options.uid && (::setgid(*options.uid) != 0 || ::setuid(*options.uid) != 0)) ::_exit(124);
  // Everything the exec needs is made before the limits: under a small RLIMIT_AS this
  // process (a sanitizer's, with its vast shadow mappings) could map nothing more.
  std::vector<char*> args = pointers(argv);
  std::vector<char*> envp = options.env ? pointers(*options.env) : std::vector<char*>{};
  for (const auto& [resource, value] : options.limits) {
    const rlimit limit{value, value};
    if (::setrlimit(resource, &limit) != 0) ::_exit(123);
  }
  if (options.env) {
    ::execve(program.c_str(), args.data(), envp.data());
  } else {
    ::execv(program.c_str(), args.data());
  }
  ::_exit(127);
}

// Feeds standard input and reads both output pipes to their end, whichever the program
// is ready for first, so that no pipe fills up while another waits.
void exchange(int in_fd, std::string_view input, int out_fd, int err_fd, ProgramRun& run) {
  std::array<pollfd, 3> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0},
                            pollfd{in_fd, POLLOUT, 0}};
  std::array<std::string*, 2> sinks{&run.out, &run.err};
  int reading = 2;
  char buffer[4096];
  while (reading > 0 || fds[2].fd >= 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    for (std::size_t i = 0; i < sinks.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --reading;
      }
    }
    if (fds[2].fd < 0 || fds[2].revents == 0) continue;
    ssize_t n = input.empty() ? 0 : ::write(fds[2].fd, input.data(), input.size());
    if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
    if (input.empty() || (n < 0 && errno != EINTR && errno != EAGAIN)) {
      ::close(fds[2].fd);
      fds[2].fd = -1;
    }
  }
}

}  // namespace

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const RunOptions& options) {
  std::vector<std::string> argv{options.argv0.value_or(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  Pipe in, out, err;
  if (options.stdout_closed_pipe) ::close(out.read);
  pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) exec_child(program, argv, options, in, out, err);
  ::close(in.read);
  ::close(out.write);
  ::close(err.write);
  int in_fd = in.write;
  if (options.stdin_text) {
    // A blocking write would wait for a program that is itself waiting for us to read.
    ::fcntl(in_fd, F_SETFL, ::fcntl(in_fd, F_GETFL) | O_NONBLOCK);
  } else {
    ::close(in_fd);
    in_fd = -1;
  }
  // A program that stops reading its input must not end the test with SIGPIPE.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  int out_fd = options.stdout_closed_pipe ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : out.read;
  std::thread meanwhile;
  if (options.while_running) meanwhile = std::thread(options.while_running, pid);
  ProgramRun run;
  exchange(in_fd, options.stdin_text.value_or(""), out_fd, err.read, run);
  ::sigaction(SIGPIPE, &previous, nullptr);
  // Joined before the program is reaped, so the pid cannot name another process meanwhile.
  if (meanwhile.joinable()) meanwhile.join();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

}  // namespace vesk::testing
