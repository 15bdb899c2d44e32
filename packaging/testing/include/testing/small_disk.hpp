#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace vesk::testing {

// A tmpfs of `bytes` bytes mounted on an empty directory for one test, so that a write
// there runs out of space at a known place; unmounted when it goes out of scope. Only a
// process allowed to mount (root) gets one.
class SmallDisk {
 public:
  // The disk, or none with the reason in `why_not`.
  static std::unique_ptr<SmallDisk> mount(const std::filesystem::path& at, std::uint64_t bytes,
                                          std::string& why_not);
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit SmallDisk(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace vesk::testing
