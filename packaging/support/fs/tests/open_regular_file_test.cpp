/*
 * Runs one table of things at a path through open_regular_file by path and open_regular_file_at
 * beneath the parent directory. It compares what each open reads, or the FsError it gives back.
 * With FinalLink::Refuse a link at the name fails with ELOOP even when it leads to a regular file;
 * with Follow the open goes through it. A directory fails with EISDIR, and a FIFO, socket or
 * device fails as not regular. An open that waits for a writer fails the test.
 */
#include "support/fs/open_regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>

#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"
#include "testing/unix_socket.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;

struct Case {
  const char* name;
  // Builds the thing at the path; the directory is there for a link's target.
  std::function<void(const fs::path&, const fs::path& dir)> make;
  FinalLink link;
  // What opened reads; none where the open fails with `refused`.
  std::optional<std::string> content;
  // Compared only where content is none.
  FsError refused{};
};

const FsError kNotRegular = FsError::not_regular();

// A link to nothing under Refuse fails with ELOOP as well, not ENOENT; under Follow a missing name
// fails with ENOENT.
const Case kCases[] = {
    {"file", [](const auto& p, const auto&) { testing::write_file(p, "bytes"); }, FinalLink::Refuse,
     "bytes"},
    {"followed link to a file",
     [](const auto& p, const auto& dir) {
       testing::write_file(dir / "target", "linked");
       fs::create_symlink(dir / "target", p);
     },
     FinalLink::Follow, "linked"},
    {"refused link to a file",
     [](const auto& p, const auto& dir) {
       testing::write_file(dir / "target", "linked");
       fs::create_symlink(dir / "target", p);
     },
     FinalLink::Refuse, std::nullopt, FsError::system(ELOOP)},
    {"refused link to nothing",
     [](const auto& p, const auto& dir) { fs::create_symlink(dir / "absent", p); },
     FinalLink::Refuse, std::nullopt, FsError::system(ELOOP)},
    {"directory", [](const auto& p, const auto&) { fs::create_directory(p); }, FinalLink::Follow,
     std::nullopt, FsError::system(EISDIR)},
    {"FIFO", [](const auto& p, const auto&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
     FinalLink::Follow, std::nullopt, kNotRegular},
    {"followed link to a FIFO",
     [](const auto& p, const auto& dir) {
       // The FIFO has no writer, so a followed open that waited on it would block.
       ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
       fs::create_symlink(dir / "fifo", p);
     },
     FinalLink::Follow, std::nullopt, kNotRegular},
    // Opening one fails with ENXIO; it is no regular file all the same.
    {"socket", [](const auto& p, const auto&) { testing::make_unix_socket(p); }, FinalLink::Follow,
     std::nullopt, kNotRegular},
    {"followed link to a device",
     [](const auto& p, const auto&) { fs::create_symlink("/dev/zero", p); }, FinalLink::Follow,
     std::nullopt, kNotRegular},
    {"missing", [](const auto&, const auto&) {}, FinalLink::Follow, std::nullopt,
     FsError::system(ENOENT)},
};

// The open of `c`'s thing, by path or beneath its directory, in a thread of its own: one
// still waiting after ten seconds has the FIFO there opened for writing and closed, so
// that a blocking open fails the test rather than hanging it.
std::optional<std::string> opened_content(const Case& c, const fs::path& path, bool beneath,
                                          FsError& refused) {
  auto run = std::async(std::launch::async, [&] {
    if (!beneath) return open_regular_file(path, c.link);
    // Beneath its directory: the parent is opened and only the bare filename is passed.
    UniqueFd dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return open_regular_file_at(dir.get(), path.filename().c_str(), c.link);
  });
  // Opening the FIFO for writing without blocking lets an open that waits as its reader return, so
  // get below can finish.
  if (run.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the open blocked on " << c.name;
    ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
  }
  // get waits for the thread, so the lambda's references to c and path stay valid throughout.
  auto opened = run.get();
  if (!opened) {
    refused = opened.error();
    return std::nullopt;
  }
  // The status returned with the descriptor must say regular; its size is how much is read back.
  EXPECT_TRUE(S_ISREG(opened->status.st_mode)) << c.name;
  // One read of st_size bytes, enough for the few bytes each case writes.
  std::string content(static_cast<std::size_t>(opened->status.st_size), '\0');
  EXPECT_EQ(::read(opened->fd.get(), content.data(), content.size()),
            static_cast<ssize_t>(content.size()))
      << c.name;
  return content;
}

TEST(OpenRegularFile, OpensARegularFileAndNothingElseWithoutWaiting) {
  // Every case runs twice, by path and then beneath its directory.
  for (const bool beneath : {false, true}) {
    for (const Case& c : kCases) {
      // A fresh directory per run, so nothing made by one case is in the way of the next.
      testing::ScratchDir dir;
      const fs::path path = dir / "thing";
      c.make(path, dir.path());
      FsError refused{};
      const auto content = opened_content(c, path, beneath, refused);
      const std::string what = std::string(c.name) + (beneath ? " beneath its directory" : "");
      EXPECT_EQ(content, c.content) << what;
      if (!c.content) {
        EXPECT_EQ(refused, c.refused) << what;
      }
    }
  }
}

}  // namespace
}  // namespace vesk
