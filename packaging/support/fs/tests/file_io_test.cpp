#include "support/fs/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>

#include "testing/scratch_dir.hpp"
#include "testing/unix_socket.hpp"

namespace vesk {
namespace {

class ReadFile : public ::testing::Test {
 protected:
  // read_file of `path`, a failure by its text; one that still waits after ten seconds has
  // the FIFO there opened for writing and closed, so that a blocking open fails the test,
  // not hangs it.
  Result<std::string> read_unblocking(const std::filesystem::path& path) {
    auto run = std::async(std::launch::async, [&] { return read_file(path); });
    if (run.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "read_file blocked on " << path;
      ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
    }
    auto read = run.get();
    if (!read) return fail(read.error().to_error());
    return std::move(*read);
  }

  testing::ScratchDir dir_;
};

TEST_F(ReadFile, ReadsOnlyRegularFiles) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    Result<std::string> expected;
  };
  const Case cases[] = {
      {"file", [](const auto& p) { std::ofstream(p) << "content"; }, "content"},
      {"empty file", [](const auto& p) { std::ofstream{p}; }, ""},
      {"link to a file",
       [this](const auto& p) {
         std::ofstream(dir_ / "target") << "linked";
         std::filesystem::create_symlink(dir_ / "target", p);
       },
       "linked"},
      {"directory", [](const auto& p) { std::filesystem::create_directory(p); },
       fail("Is a directory (os error 21)")},
      {"FIFO", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       fail("not a regular file")},
      // Its open fails (ENXIO): no regular file all the same.
      {"socket", [](const auto& p) { testing::make_unix_socket(p); }, fail("not a regular file")},
      // Reading it would never end.
      {"link to the zero device",
       [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
       fail("not a regular file")},
      // Files of the kernel claim no size, and /proc/self/pagemap would never end.
      {"link to a kernel file",
       [](const auto& p) { std::filesystem::create_symlink("/proc/self/status", p); }, ""},
      {"missing", [](const auto&) {}, fail("No such file or directory (os error 2)")},
  };
  for (const auto& c : cases) {
    auto path = dir_ / c.name;
    c.make(path);
    EXPECT_EQ(read_unblocking(path), c.expected) << c.name;
  }
}

// Read in pieces up to a bound: all of a file no longer than it, and at most one buffer
// past it of a longer one, so the caller can tell it goes on; /proc/self/pagemap, which
// reads for hundreds of gigabytes, is left there too.
TEST_F(ReadFile, ReadsInPiecesNoFurtherThanOneBufferPastTheBound) {
  const std::string content(10'000, 'r');
  { std::ofstream(dir_ / "file", std::ios::binary) << content; }
  const struct {
    std::filesystem::path path;
    std::uint64_t most;
    std::uint64_t read;
  } cases[] = {
      {dir_ / "file", 10'000, 10'000}, {dir_ / "file", 20'000, 10'000},
      {dir_ / "file", 9'999, 10'000},  {dir_ / "file", 4'000, 4'096},
      {dir_ / "file", 0, 4'096},       {"/proc/self/pagemap", 1 << 20, (1 << 20) + 4'096},
  };
  for (const auto& c : cases) {
    const int fd = ::open(c.path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << c.path;
    std::vector<std::uint8_t> buffer(4096);
    std::string seen;
    auto read =
        read_in_pieces(fd, buffer, c.most, [&](ByteView piece) { seen.append(as_text(piece)); });
    ::close(fd);
    ASSERT_TRUE(read) << c.path << " " << c.most;
    EXPECT_EQ(*read, c.read) << c.path << " " << c.most;
    EXPECT_EQ(seen.size(), c.read) << c.path << " " << c.most;
  }
}

}  // namespace
}  // namespace vesk
