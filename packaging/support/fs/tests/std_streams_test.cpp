#include "support/fs/std_streams.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace vesk {
namespace {

bool is_dev_null(int fd) {
  struct stat fd_stat {};
  struct stat null_stat {};
  return fstat(fd, &fd_stat) == 0 && stat("/dev/null", &null_stat) == 0 &&
         fd_stat.st_rdev == null_stat.st_rdev && S_ISCHR(fd_stat.st_mode);
}

// Each case runs in a child process, which may close its standard descriptors freely.
TEST(StdStreamsDeathTest, ClosedStandardDescriptorsReopenOnDevNull) {
  for (int closed : {0, 1, 2}) {
    EXPECT_EXIT(
        {
          close(closed);
          prepare_standard_streams();
          std::_Exit(is_dev_null(closed) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << "descriptor " << closed;
  }
}

TEST(StdStreamsDeathTest, AllThreeClosedEachGetsItsOwnDescriptor) {
  EXPECT_EXIT(
      {
        close(0);
        close(1);
        close(2);
        prepare_standard_streams();
        std::_Exit(is_dev_null(0) && is_dev_null(1) && is_dev_null(2) ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(StdStreamsDeathTest, OpenDescriptorsAreLeftAlone) {
  EXPECT_EXIT(
      {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0) std::_Exit(2);
        dup2(pipe_fds[1], 1);
        prepare_standard_streams();
        std::_Exit(is_dev_null(1) ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(StdStreamsDeathTest, BrokenPipeIsIgnored) {
  EXPECT_EXIT(
      {
        prepare_standard_streams();
        struct sigaction action {};
        sigaction(SIGPIPE, nullptr, &action);
        std::_Exit(action.sa_handler == SIG_IGN ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Under a file size limit of four bytes: fills a new file up to it, then writes one more.
// Exits 0 when that last write fails with EFBIG.
[[noreturn]] void write_past_a_file_size_limit() {
  const rlimit limit{4, 4};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(2);
  FILE* file = tmpfile();
  if (file == nullptr) std::_Exit(3);
  const int fd = fileno(file);
  const bool filled = write(fd, "zpak", 4) == 4;
  const bool refused = write(fd, "!", 1) == -1 && errno == EFBIG;
  std::_Exit(filled && refused ? 0 : 1);
}

// A write past the file size limit fails with EFBIG, as a write to a full disk fails,
// instead of ending the process by SIGXFSZ: the caller can report it and clean up.
TEST(StdStreamsDeathTest, WritePastTheFileSizeLimitFails) {
  EXPECT_EXIT(
      {
        prepare_standard_streams();
        write_past_a_file_size_limit();
      },
      testing::ExitedWithCode(0), "");
}

TEST(StdStreamsDeathTest, FailedWriteAbortsAfterNamingStreamAndError) {
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_IGN);
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0) std::_Exit(2);
        close(pipe_fds[0]);
        StdWriter out(pipe_fds[1], "stdout");
        out.line("zpak:0000");
      },
      testing::KilledBySignal(SIGABRT), "failed printing to stdout: Broken pipe \\(os error 32\\)");
}

TEST(StdStreams, WriterWritesWholeText) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  StdWriter out(pipe_fds[1], "stdout");
  out.print("packed {} ({} blobs)\n", "a.zpak", 3);
  close(pipe_fds[1]);
  char buffer[64] = {};
  ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
  close(pipe_fds[0]);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0),
            "packed a.zpak (3 blobs)\n");
}

TEST(StdStreams, WriteAllReportsFailure) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  close(pipe_fds[0]);
  auto previous = signal(SIGPIPE, SIG_IGN);
  auto written = write_all(pipe_fds[1], "x");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().errnum, EPIPE);
  signal(SIGPIPE, previous);
  close(pipe_fds[1]);
}

}  // namespace
}  // namespace vesk
