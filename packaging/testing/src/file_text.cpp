#include "testing/file_text.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vesk::testing {

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // In one piece rather than a character at a time, which tests of files of many
  // megabytes would feel in a sanitizer build.
  std::ostringstream content;
  if (in) content << in.rdbuf();
  return std::move(content).str();
}

void write_file(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  std::error_code ignored;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out.good()) ADD_FAILURE() << "cannot write " << path;
  }
  ::chmod(path.c_str(), mode);
}

unsigned file_mode(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return ~0u;
  return st.st_mode & 07777;
}

}  // namespace vesk::testing
