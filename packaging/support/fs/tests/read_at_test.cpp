#include "support/fs/read_at.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/fs/unique_fd.hpp"
#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

TEST(ReadAtFull, FillsFromTheOffsetAndStopsShortOnlyAtTheEnd) {
  testing::ScratchDir dir;
  testing::write_file(dir / "f", "0123456789");
  UniqueFd fd(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
  std::vector<std::uint8_t> out(4);
  auto got = read_at_full(fd.get(), out, 3);
  ASSERT_EQ(got, 4u);
  EXPECT_EQ(std::string(out.begin(), out.end()), "3456");
  EXPECT_EQ(read_at_full(fd.get(), out, 8), 2u);
  EXPECT_EQ(read_at_full(fd.get(), out, 10), 0u);
}

TEST(ReadAtFull, GivesTheErrnoOfAFailedRead) {
  testing::ScratchDir dir;
  UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::vector<std::uint8_t> out(4);
  auto got = read_at_full(fd.get(), out, 0);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), EISDIR);
}

}  // namespace
}  // namespace vesk
