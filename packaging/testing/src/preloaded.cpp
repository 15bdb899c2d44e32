/*
 * Builds environments that preload one library into a child program. The current environment is
 * copied without its LD_PRELOAD and with ASAN_OPTIONS rebuilt, and each wrapper appends the
 * variables its shim reads.
 */
#include "testing/preloaded.hpp"

#include <unistd.h>

#include <string_view>

namespace vesk::testing {

std::vector<std::string> environment_preloading(const std::string& library) {
  std::vector<std::string> env;
  // Inherited options are appended after this one, so ASAN_OPTIONS=detect_leaks=0 becomes
  // ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0.
  std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
  for (char** e = ::environ; *e; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("LD_PRELOAD=")) continue;
    if (entry.starts_with("ASAN_OPTIONS=")) {
      // 13 is the length of "ASAN_OPTIONS=".
      asan += ":" + std::string(entry.substr(13));
      continue;
    }
    env.emplace_back(entry);
  }
  env.push_back(asan);
  env.push_back("LD_PRELOAD=" + library);
  return env;
}

std::vector<std::string> environment_with_slow_temporary_removal() {
  return environment_preloading(VESK_SLOW_TEMPORARY_REMOVAL);
}

std::vector<std::string> environment_with_another_writer(const AnotherWriter& writer) {
  std::vector<std::string> env = environment_preloading(VESK_ANOTHER_WRITER);
  env.push_back("VESK_ANOTHER_WRITER_STEP=" + writer.step);
  env.push_back("VESK_ANOTHER_WRITER_NAME=" + writer.name);
  env.push_back("VESK_ANOTHER_WRITER_TIMES=" + std::to_string(writer.times));
  env.push_back("VESK_ANOTHER_WRITER_FILE=" + writer.file);
  env.push_back("VESK_ANOTHER_WRITER_DIR=" + writer.dir);
  return env;
}

}  // namespace vesk::testing
