#pragma once

#include <sys/types.h>

#include <cstddef>

namespace vesk::testing {

// How many threads process `pid` has now (its entries in /proc/<pid>/task); 0 when it
// cannot be read.
std::size_t thread_count(pid_t pid);

// The same for this process.
std::size_t thread_count();

}  // namespace vesk::testing
