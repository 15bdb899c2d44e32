/*
 * Builds an environment that preloads the changing-file shim and passes it the step, file,
 * optional source and offset to act on.
 */
#include "testing/changing_file.hpp"

#include "testing/preloaded.hpp"

namespace vesk::testing {

std::vector<std::string> environment_with_changing_file(const ChangingFile& change) {
  std::vector<std::string> env = environment_preloading(VESK_CHANGING_FILE);
  env.push_back("VESK_CHANGING_FILE_STEP=" + change.step);
  // Made absolute because the program may run with another working directory.
  env.push_back("VESK_CHANGING_FILE=" + std::filesystem::absolute(change.file).string());
  if (!change.source.empty()) {
    env.push_back("VESK_CHANGING_FILE_SOURCE=" + std::filesystem::absolute(change.source).string());
  }
  env.push_back("VESK_CHANGING_FILE_OFFSET=" + std::to_string(change.offset));
  return env;
}

}  // namespace vesk::testing
