#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vesk::fixtures {

// A Python test server of this directory, started on 127.0.0.1 at a free port that it
// prints on its first line, and stopped when the value goes.
class PythonServer {
 public:
  PythonServer(const std::string& script, std::vector<std::string> args) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      std::string path = std::string(VESK_SOURCE_DIR) + "/packaging/app-registry/tests/" + script;
      std::vector<char*> argv{const_cast<char*>("/usr/bin/python3"), path.data()};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    std::FILE* from = ::fdopen(out[0], "r");
    char line[32] = {};
    if (std::fgets(line, sizeof line, from)) port_ = std::stoi(line);
    std::fclose(from);
  }
  PythonServer(const PythonServer&) = delete;
  PythonServer& operator=(const PythonServer&) = delete;
  ~PythonServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace vesk::fixtures
