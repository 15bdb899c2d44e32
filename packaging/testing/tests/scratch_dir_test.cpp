/*
 * Checks that scratch directories are distinct and are removed even when locked. Checks that
 * write_file makes parent directories, applies the mode and round-trips bytes, that slurp of an
 * absent file is empty, and that b3sum_of hashes empty input.
 */
#include "testing/scratch_dir.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/b3sum.hpp"
#include "testing/file_text.hpp"

namespace vesk::testing {
namespace {

TEST(ScratchDir, IsOwnAndGoesWithEverythingInIt) {
  std::filesystem::path kept;
  {
    ScratchDir one;
    ScratchDir two;
    EXPECT_NE(one.path(), two.path());
    kept = one.path();
    // write_file makes the parent directories. deep is then locked before locked itself, because
    // once locked has mode 0 nothing beneath it can be reached.
    write_file(one / "locked/deep/file", "x");
    ::chmod((one / "locked/deep").c_str(), 0);
    ::chmod((one / "locked").c_str(), 0);
    EXPECT_EQ(two.names(), std::vector<std::string>{});
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(FileText, WritesWithTheModeAndReadsBack) {
  ScratchDir dir;
  // The length argument keeps the embedded zero byte.
  std::string bytes("a\0b\n", 4);
  write_file(dir / "sub/f", bytes, 0600);
  EXPECT_EQ(slurp(dir / "sub/f"), bytes);
  EXPECT_EQ(file_mode(dir / "sub/f"), 0600u);
  EXPECT_EQ(slurp(dir / "absent"), "");
}

TEST(B3sum, HashesFilesAndBytes) {
  // The empty input's BLAKE3 hash, as published with the algorithm.
  EXPECT_EQ(b3sum_of(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

}  // namespace
}  // namespace vesk::testing
