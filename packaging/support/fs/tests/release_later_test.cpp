#include "support/fs/release_later.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

// The descriptor is gone from the process at once, whatever it names, and a file that
// keeps its name keeps its bytes.
TEST(ReleaseLater, ClosesTheDescriptorAtOnce) {
  testing::ScratchDir dir;
  const std::string kept = (dir / "kept").string();
  const std::string gone = (dir / "gone").string();
  testing::write_file(kept, "bytes");
  testing::write_file(gone, std::string(1 << 20, 'x'));
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ::close(pipe_ends[1]);
  const int unlinked = ::open(gone.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::unlink(gone.c_str()), 0);
  for (int fd : {::open(kept.c_str(), O_RDONLY | O_CLOEXEC), unlinked, pipe_ends[0]}) {
    ASSERT_GE(fd, 0);
    release_later(UniqueFd(fd));
    EXPECT_FALSE(is_open(fd)) << fd;
  }
  release_later(UniqueFd());
  EXPECT_EQ(testing::slurp(kept), "bytes");
}

}  // namespace
}  // namespace vesk
