#pragma once

#include <string>
#include <vector>

namespace vesk::testing {

// This process's environment, plus what makes a program run with it unable to start any
// thread: the preloaded library that fails every pthread_create (sanitizer builds are told
// to accept a library loaded ahead of their runtime).
std::vector<std::string> environment_without_threads();

}  // namespace vesk::testing
