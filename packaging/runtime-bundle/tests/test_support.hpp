/*
 * Small POSIX file-system helpers for tests, alongside the scratch-directory and file-text helpers
 * they include.
 */
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "testing/b3sum.hpp"
#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk::testing {

// Calls mkdir on each prefix that ends before a slash, then on the whole path, ignoring errors so
// that existing levels pass. The search starts at pos + 1, so a leading "/" is never tried alone.
inline void make_dirs(const std::string& path) {
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (!partial.empty()) ::mkdir(partial.c_str(), 0755);
  }
}

inline void make_symlink(const std::string& target, const std::string& link) {
  auto slash = link.rfind('/');
  // Parent directories are made first, unless the link has no slash or sits directly under "/".
  if (slash != std::string::npos && slash > 0) make_dirs(link.substr(0, slash));
  if (::symlink(target.c_str(), link.c_str()) != 0) throw std::runtime_error("symlink " + link);
}

inline bool exists(const std::string& path) {
  // lstat is used, so a dangling symlink still counts as existing.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace vesk::testing
