#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vesk::testing {

// Another program changing `file` while a program under test reads it, once, at the one
// moment where that matters (see shims/changing_file.c):
//   "read":   once the program has read the file up to past `offset`, it rewrites the file
//             in place with the bytes of `source` (of the file's length) and puts its
//             modification time back;
//   "copy":   just before the program copies a range of the file into another file by
//             copy_file_range, the same rewrite;
//   "list":   once the program has listed the directory that holds the file, it puts a
//             FIFO in the file's place.
struct ChangingFile {
  std::string step;
  std::filesystem::path file;
  std::filesystem::path source{};
  std::uint64_t offset = 0;
};

// This process's environment, plus what makes a program run with it meet `change`.
std::vector<std::string> environment_with_changing_file(const ChangingFile& change);

}  // namespace vesk::testing
