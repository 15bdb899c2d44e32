/*
 * Test helpers. ScratchDir makes a fresh directory with mkdtemp and removes it with everything in
 * it when destroyed. read_text, write_text and mode_of read, write and inspect a path in binary.
 */
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vesk {

// A fresh directory under the system's temporary directory, removed with its content.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vesk-fs-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place; if it fails, dir_ stays empty.
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    // The error_code form swallows a failed removal, so the destructor does not throw.
    std::filesystem::remove_all(dir_, ignored);
  }
  // Not copyable, so only one object removes a given directory.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return dir_; }
  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

  // The names in the directory, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    // Without an error_code, iteration throws if the directory cannot be read.
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::filesystem::path dir_;
};

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline mode_t mode_of(const std::filesystem::path& path) {
  // Zeroed, so a failed lstat yields mode 0.
  struct stat st {};
  ::lstat(path.c_str(), &st);
  // lstat gives a link's own mode; the mask keeps permission, set-id and sticky bits and drops the
  // file type.
  return st.st_mode & 07777;
}

}  // namespace vesk
