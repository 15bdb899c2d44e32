#include "testing/in_place_rewriter.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

namespace vesk::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The size of each write, as copying tools write: a version is seen half written by a
// reader that comes in between.
constexpr std::size_t kPiece = 64 * 1024;

// How often a waiting rewriter looks whether it is to stop.
constexpr std::chrono::milliseconds kPoll(10);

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

// How long to wait for the next event: until `due`, when a rewrite is due, and no longer
// than kPoll. To the nanosecond, for a reader may read a whole file in a millisecond.
// No time yet: a plain value rather than an empty optional, which g++ 12 takes for one
// read uninitialised in a Release build.
constexpr Clock::time_point kNone = Clock::time_point::max();

struct timespec wait_until(Clock::time_point due) {
  const Clock::duration left =
      std::clamp<Clock::duration>(due - Clock::now(), Clock::duration::zero(), kPoll);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace

InPlaceRewriter::InPlaceRewriter(std::filesystem::path file, std::vector<std::string> versions,
                                 When when)
    : file_(std::move(file)), versions_(std::move(versions)), when_(when) {
  // Opened here, so that the rewriter's own opening is not one it answers.
  const int fd = ::open(file_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) ADD_FAILURE() << "cannot open " << file_ << ": " << std::strerror(errno);
  thread_ = std::thread([this, fd] { run(fd); });
}

InPlaceRewriter::~InPlaceRewriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  thread_.join();
}

bool InPlaceRewriter::stopping() {
  std::lock_guard lock(mutex_);
  return stop_;
}

void InPlaceRewriter::run(int fd) {
  if (fd < 0) return;
  if (when_ == When::Always) {
    rewrite_always(fd);
  } else {
    rewrite_at_openings(fd);
  }
  ::close(fd);
}

// The next version over the file, its modification time put back as it was.
bool InPlaceRewriter::rewrite(int fd) {
  struct stat before {};
  if (::fstat(fd, &before) != 0 || !write_version(fd, versions_[next_++ % versions_.size()])) {
    ADD_FAILURE() << "cannot rewrite " << file_ << ": " << std::strerror(errno);
    return false;
  }
  // The access time is left as it is.
  const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
  if (::futimens(fd, times) != 0) {
    ADD_FAILURE() << "cannot put back the time of " << file_ << ": " << std::strerror(errno);
    return false;
  }
  return true;
}

void InPlaceRewriter::rewrite_always(int fd) {
  while (!stopping() && rewrite(fd)) {
  }
}

void InPlaceRewriter::rewrite_at_openings(int fd) {
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, file_.c_str(), IN_OPEN | IN_CLOSE) < 0) {
    ADD_FAILURE() << "cannot watch " << file_ << ": " << std::strerror(errno);
    if (watch >= 0) ::close(watch);
    return;
  }
  std::mt19937 random(std::random_device{}());
  Clock::time_point opened = kNone;  // when the reader that has the file open opened it
  Clock::time_point due = kNone;     // when the next rewrite is
  Clock::duration held{};            // how long the last reader kept the file open
  while (!stopping()) {
    pollfd events{watch, POLLIN, 0};
    const struct timespec wait = wait_until(due);
    ::ppoll(&events, 1, &wait, nullptr);
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if ((event->mask & IN_OPEN) != 0) {
          opened = Clock::now();
          std::uniform_int_distribution<Clock::rep> delay(0, held.count());
          due = opened + Clock::duration(delay(random));
        } else if ((event->mask & IN_CLOSE) != 0 && opened != kNone) {
          held = Clock::now() - opened;
          opened = kNone;
        }
        at += sizeof(inotify_event) + event->len;
      }
    }
    if (Clock::now() >= due) {
      due = kNone;
      if (!rewrite(fd)) break;
    }
  }
  ::close(watch);
}

}  // namespace vesk::testing
