#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace vesk::testing {

// A file bound over another for one test (as `mount --bind`), so that a test can put a
// file of another file system, /proc or /sys, where a program reads; unmounted when it
// goes out of scope, whichever way the test leaves. Only a process allowed to mount (root)
// gets one.
class BindMount {
 public:
  // `source` seen at `at` (an existing file of the same type), or none with the reason in
  // `why_not`.
  static std::unique_ptr<BindMount> mount(const std::filesystem::path& source,
                                          const std::filesystem::path& at, std::string& why_not);
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  ~BindMount();

 private:
  explicit BindMount(std::filesystem::path at) : at_(std::move(at)) {}
  std::filesystem::path at_;
};

}  // namespace vesk::testing
