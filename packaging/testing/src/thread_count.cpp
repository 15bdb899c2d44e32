/*
 * Counts a process's threads as the entries in its /proc task directory, and returns zero when
 * that directory cannot be opened, such as for a process that has gone.
 */
#include "testing/thread_count.hpp"

#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>

namespace vesk::testing {

std::size_t thread_count(pid_t pid) {
  std::error_code error;
  std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
  if (error) return 0;
  return static_cast<std::size_t>(std::distance(tasks, std::filesystem::directory_iterator()));
}

std::size_t thread_count() {
  return thread_count(::getpid());
}

}  // namespace vesk::testing
