#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk::testing {

// Another program rewriting a file in place while a test runs, as `rsync --inplace`, or a
// copy followed by `touch -r`, leaves it: on a thread of its own it writes each of
// `versions` over the file in turn, from its start and a piece at a time, then puts the
// file's modification time back, so that neither the file's size nor its modification time
// ever shows a change (only its change time moves). It goes on until it is destroyed, which
// stops it after the version it is writing, so the file then holds one whole version. A
// file it cannot open, watch or write fails the test.
class InPlaceRewriter {
 public:
  enum class When {
    // One version after the other, without a pause: for a reader in the test itself.
    Always,
    // Once each time a reader opens the file (a command that the test runs), at a moment
    // drawn anew between the opening and as long after it as the last reader kept the
    // file open: so the rewrite lands at any point of a command's reading, however fast
    // the build or the machine, and not while the command starts or ends.
    EachOpening,
  };

  // Every version has the file's length.
  InPlaceRewriter(std::filesystem::path file, std::vector<std::string> versions, When when);
  InPlaceRewriter(const InPlaceRewriter&) = delete;
  InPlaceRewriter& operator=(const InPlaceRewriter&) = delete;
  ~InPlaceRewriter();

 private:
  void run(int fd);
  void rewrite_always(int fd);
  void rewrite_at_openings(int fd);
  bool rewrite(int fd);
  bool stopping();

  std::filesystem::path file_;
  std::vector<std::string> versions_;
  When when_;
  std::size_t next_ = 0;  // the version written next
  std::mutex mutex_;
  bool stop_ = false;  // under mutex_
  std::thread thread_;
};

}  // namespace vesk::testing
