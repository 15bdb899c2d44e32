#include "testing/no_threads.hpp"

#include <unistd.h>

#include <string_view>

namespace vesk::testing {

std::vector<std::string> environment_without_threads() {
  std::vector<std::string> env;
  std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
  for (char** e = ::environ; *e; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("LD_PRELOAD=")) continue;
    if (entry.starts_with("ASAN_OPTIONS=")) {
      asan += ":" + std::string(entry.substr(13));
      continue;
    }
    env.emplace_back(entry);
  }
  env.push_back(asan);
  env.push_back(std::string("LD_PRELOAD=") + VESK_NO_THREAD_START);
  return env;
}

}  // namespace vesk::testing
