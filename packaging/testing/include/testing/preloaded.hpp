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

}  // namespace vesk::testing
