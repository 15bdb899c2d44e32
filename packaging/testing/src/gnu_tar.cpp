/*
 * Lists a directory's names as GNU tar archives them. One tar writes the tree to a pipe, and a
 * second lists that archive under the given locale. The names come back without their leading "./"
 * or trailing slash, and sorted.
 */
#include "testing/gnu_tar.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "testing/program_run.hpp"

namespace vesk::testing {

std::vector<std::string> gnu_tar_names(const std::filesystem::path& dir,
                                       const std::string& locale) {
  // Each listed name ends with a line feed: one inside a name is listed escaped.
  ProgramRun run = run_program("/bin/sh", {"-c", "tar -C \"$1\" -cf - . | LC_ALL=\"$2\" tar -tf -",
                                           "sh", dir.string(), locale});
  if (run.exit_status != 0) {
    ADD_FAILURE() << "tar of " << dir << " failed: " << run.err;
    return {};
  }
  std::vector<std::string> names;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    // The archive root is skipped, and a directory listed as "./sub/" becomes "sub".
    if (line == "./") continue;
    if (line.starts_with("./")) line.erase(0, 2);
    if (!line.empty() && line.back() == '/') line.pop_back();
    names.push_back(line);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vesk::testing
