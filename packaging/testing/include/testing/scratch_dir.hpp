#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::testing {

// A fresh directory of its own for one test, under the system's temporary directory,
// removed with everything in it afterwards, even what a test left without permissions.
class ScratchDir {
 public:
  ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();

  const std::filesystem::path& path() const { return path_; }
  // A scratch directory stands wherever its path does.
  operator const std::filesystem::path&() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // The names directly in the directory, sorted.
  std::vector<std::string> names() const;

 private:
  std::filesystem::path path_;
};

}  // namespace vesk::testing
