#pragma once

#include <string>
#include <vector>

#include "support/fs/fs_error.hpp"
#include "support/fs/unique_fd.hpp"

namespace vesk {

// A name in a directory, and its type as the directory gives it (the d_type of readdir:
// DT_DIR, DT_REG and so on; DT_UNKNOWN where the file system does not say).
struct DirEntry {
  std::string name;
  unsigned char type;
};

// The entries of the directory open at `dir`, which is closed afterwards, "." and ".."
// left out, in the order the system lists them.
FsResult<std::vector<DirEntry>> list_directory(UniqueFd dir);

}  // namespace vesk
