/*
 * Builds an environment that preloads the library named by VESK_NO_THREAD_START.
 */
#include "testing/no_threads.hpp"

#include "testing/preloaded.hpp"

namespace vesk::testing {

std::vector<std::string> environment_without_threads() {
  return environment_preloading(VESK_NO_THREAD_START);
}

}  // namespace vesk::testing
