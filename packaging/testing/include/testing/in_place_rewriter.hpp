#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace vesk::testing {

// Another program rewriting a file in place while a test runs, as `rsync --inplace`, or a
// copy followed by `touch -r`, leaves it: on a thread of its own it writes each of
// `versions` over the file in turn, from its start and a piece at a time, then puts the
// file's modification time back, so that neither the file's size nor its modification time
// ever shows a change (only its change time moves); between two versions it waits `pause`.
// It goes on until it is destroyed, which stops it after the version it is writing, so the
// file then holds one whole version. A file it cannot open or write fails the test.
class InPlaceRewriter {
 public:
  // Every version has the file's length.
  InPlaceRewriter(std::filesystem::path file, std::vector<std::string> versions,
                  std::chrono::microseconds pause);
  InPlaceRewriter(const InPlaceRewriter&) = delete;
  InPlaceRewriter& operator=(const InPlaceRewriter&) = delete;
  ~InPlaceRewriter();

  // The versions written so far.
  int rewrites() const { return rewrites_.load(); }

 private:
  void run();

  std::filesystem::path file_;
  std::vector<std::string> versions_;
  std::chrono::microseconds pause_;
  std::atomic<bool> stop_{false};
  std::atomic<int> rewrites_{0};
  std::thread thread_;
};

}  // namespace vesk::testing
