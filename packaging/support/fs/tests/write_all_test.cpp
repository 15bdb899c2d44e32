/*
 * Tests that write_all writes a whole byte buffer to a descriptor. It must fill a pipe larger than
 * its buffer while another thread drains it, go on past a short write cut by a file size limit to
 * the write that then fails, and fail on a pipe with no reader. Each failure must keep the failed
 * write's errno and its operating system text.
 */
#include "support/fs/write_all.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include "support/fs/unique_fd.hpp"
#include "testing/file_size_limit.hpp"
#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

TEST(WriteAll, WritesTheWholeBufferThroughAPipe) {
  // More than a pipe holds, so the writes only finish while the other end reads.
  const std::string text = pattern(1 << 20);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd reader(fds[0]);
  UniqueFd writer(fds[1]);
  std::string got;
  std::thread drain([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(reader.get(), buffer, sizeof buffer)) > 0) got.append(buffer, n);
  });
  auto written = write_all(writer.get(), as_bytes(text));
  // Closing the write end gives the reader end of file, so the drain loop ends and the join
  // returns.
  writer.reset();
  drain.join();
  ASSERT_TRUE(written.has_value()) << written.error().text();
  EXPECT_EQ(got, text);
}

TEST(WriteAll, ContinuesAfterAShortWriteAndReportsTheFailureAfterIt) {
  testing::ScratchDir dir;
  UniqueFd fd(::open((dir / "f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd);
  const std::string text = pattern(10000);
  FsResult<void> written;
  {
    testing::FileSizeLimit limit(4096);  // the first write is cut short, the next one fails
    written = write_all(fd.get(), as_bytes(text));
  }
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), FsError::system(EFBIG));
  EXPECT_EQ(written.error().text(), os_error_text(EFBIG));
  EXPECT_EQ(testing::slurp(dir / "f"), text.substr(0, 4096));
}

TEST(WriteAll, KeepsErrnoOfTheFailedWrite) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  UniqueFd writer(fds[1]);
  // With SIGPIPE ignored, writing to a pipe whose read end is closed fails with EPIPE instead of
  // ending the process.
  auto previous = ::signal(SIGPIPE, SIG_IGN);
  auto written = write_all(writer.get(), as_bytes(std::string_view("x")));
  ::signal(SIGPIPE, previous);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().errnum, EPIPE);
  EXPECT_EQ(written.error().text(), os_error_text(EPIPE));
}

}  // namespace
}  // namespace vesk
