#pragma once

#include <filesystem>

#include "support/fs/fs_error.hpp"
#include "support/fs/made_directories.hpp"
#include "support/fs/unique_fd.hpp"

namespace vesk {

// A local registry's directory, opened once for a publish. Everything the publish makes or
// replaces there (the blob store, the lock file, index.json) is reached beneath this
// descriptor, never by the path again: a directory moved away or swapped for a link
// meanwhile takes the whole publish with it, never half of it to another place. The
// folders the publish made on its way (the directory itself, its missing ancestors, the
// store's) are taken back when it fails, unless it keeps them (see MadeDirectories).
class RegistryDir {
 public:
  // Opens `path`, links in it followed (the user named it), made first with every missing
  // ancestor where missing; the empty path is the working directory. The error is the
  // errno of the failing step.
  static FsResult<RegistryDir> open(std::filesystem::path path);

  int fd() const { return fd_.get(); }
  // As the user gave it, for messages.
  const std::filesystem::path& path() const { return path_; }
  // Where the folders made beneath it are entered.
  MadeDirectories& made() { return made_; }

  // The publish has succeeded: what it made stays.
  void keep() { made_.keep(); }

 private:
  RegistryDir(std::filesystem::path path, MadeDirectories made, UniqueFd fd)
      : path_(std::move(path)), made_(std::move(made)), fd_(std::move(fd)) {}

  std::filesystem::path path_;
  MadeDirectories made_;
  UniqueFd fd_;
};

}  // namespace vesk
