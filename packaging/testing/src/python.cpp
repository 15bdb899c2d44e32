/*
 * Starts a Python script as a child process with its standard output on a pipe, reads the first
 * line the script prints as a port number, and on destruction stops the child with SIGTERM and
 * waits for it.
 */
#include "testing/python.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace vesk::testing {

std::string python3_program() {
  return VESK_PYTHON3_PROGRAM;
}

PythonServer::PythonServer(const std::filesystem::path& script, std::vector<std::string> args) {
  int out[2];
  if (::pipe(out) != 0) return;
  std::vector<std::string> argv{python3_program(), script.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (auto& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::execv(pointers[0], pointers.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::FILE* from = ::fdopen(out[0], "r");
  char line[32] = {};
  // Reads at most 31 characters; std::stoi stops at the newline, so a first line of "8080\n" gives
  // port 8080.
  if (std::fgets(line, sizeof line, from)) port_ = std::stoi(line);
  std::fclose(from);
}

PythonServer::~PythonServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace vesk::testing
