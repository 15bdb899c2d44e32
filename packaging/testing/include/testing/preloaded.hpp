#pragma once

#include <string>
#include <vector>

namespace vesk::testing {

// This process's environment, with `library` preloaded into a program run with it in place
// of any LD_PRELOAD (sanitizer builds are told to accept a library loaded ahead of their
// runtime).
std::vector<std::string> environment_preloading(const std::string& library);

// This process's environment, plus what makes each removal of a temporary file (a name
// with ".tmp." in it) by a program run with it wait a fifth of a second before it is done.
std::vector<std::string> environment_with_slow_temporary_removal();

// Another writer in the same directory, at the moment of a race with it (see
// shims/another_writer.c): after the program's step on `name` (the last component), as
// many `times`, it
//   "unlink": puts its own file there, a hard link to `file`;
//   "create": clears the file the program just created exclusively;
//   "mkdir":  removes the directory the program just made;
//   "swap":   moves the directory `dir` aside to `dir`.moved, once the program has created
//             `name` exclusively, and puts a symbolic link to `file` in its place.
// A `name` that ends in "*" stands for every name it begins.
struct AnotherWriter {
  std::string step;
  std::string name;
  int times = 1;
  std::string file{};
  std::string dir{};
};

// This process's environment, plus what makes a program run with it meet `writer`.
std::vector<std::string> environment_with_another_writer(const AnotherWriter& writer);

}  // namespace vesk::testing
