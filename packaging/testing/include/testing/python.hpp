#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::testing {

// The Python 3 interpreter the build found.
std::string python3_program();

// A Python test server, started on 127.0.0.1 at a free port that it prints on its first
// line, and stopped when the value goes.
class PythonServer {
 public:
  PythonServer(const std::filesystem::path& script, std::vector<std::string> args);
  PythonServer(const PythonServer&) = delete;
  PythonServer& operator=(const PythonServer&) = delete;
  ~PythonServer();

  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace vesk::testing
