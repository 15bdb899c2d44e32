/*
 * Hashes a file by running the b3sum program with --no-names, which prints only the digest;
 * b3sum_of writes the given bytes to a fresh scratch file and hashes that.
 */
#include "testing/b3sum.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "testing/file_text.hpp"
#include "testing/program_run.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk::testing {

std::string b3sum(const std::filesystem::path& path) {
  ProgramRun run = run_program(VESK_B3SUM_PROGRAM, {"--no-names", path.string()});
  if (run.exit_status != 0) {
    ADD_FAILURE() << "b3sum " << path << " failed: " << run.err;
    // A failed run fails the calling test and yields an empty digest.
    return {};
  }
  while (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
  return run.out;
}

std::string b3sum_of(std::string_view bytes) {
  ScratchDir dir;
  write_file(dir / "input", bytes);
  return b3sum(dir / "input");
}

}  // namespace vesk::testing
