#include "testing/in_place_rewriter.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vesk::testing {
namespace {

// The size of each write, as copying tools write: a version is seen half written by a
// reader that comes in between.
constexpr std::size_t kPiece = 64 * 1024;

bool write_version(int fd, const std::string& version) {
  for (std::size_t done = 0; done < version.size();) {
    const std::size_t want = std::min(kPiece, version.size() - done);
    ssize_t n = ::pwrite(fd, version.data() + done, want, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

InPlaceRewriter::InPlaceRewriter(std::filesystem::path file, std::vector<std::string> versions,
                                 std::chrono::microseconds pause)
    : file_(std::move(file)), versions_(std::move(versions)), pause_(pause) {
  thread_ = std::thread([this] { run(); });
}

InPlaceRewriter::~InPlaceRewriter() {
  stop_ = true;
  thread_.join();
}

void InPlaceRewriter::run() {
  const int fd = ::open(file_.c_str(), O_WRONLY | O_CLOEXEC);
  struct stat opened {};
  if (fd < 0 || ::fstat(fd, &opened) != 0) {
    ADD_FAILURE() << "cannot rewrite " << file_ << ": " << std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return;
  }
  // The access time is left as it is; the modification time is put back.
  const struct timespec times[2] = {{0, UTIME_OMIT}, opened.st_mtim};
  for (std::size_t i = 0; !stop_; ++i) {
    if (!write_version(fd, versions_[i % versions_.size()]) || ::futimens(fd, times) != 0) {
      ADD_FAILURE() << "cannot rewrite " << file_ << ": " << std::strerror(errno);
      break;
    }
    ++rewrites_;
    std::this_thread::sleep_for(pause_);
  }
  ::close(fd);
}

}  // namespace vesk::testing
