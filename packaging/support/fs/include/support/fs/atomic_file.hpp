#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>

#include "support/core/bytes.hpp"
#include "support/core/error.hpp"
#include "support/fs/unique_fd.hpp"

namespace vesk {

// Names the temporary file of one attempt; each caller keeps its own naming rule.
using TempNamer = std::function<std::filesystem::path()>;

// A file that replaces its target only when committed, so that readers see the old or
// the new content whole, and both the data and the directory entry are on stable storage
// before the commit succeeds. The temporary file beside the target is created
// exclusively (which also refuses a link planted at its name) and removed on every
// failure, and when the file is dropped uncommitted. Missing directories are not created.
class AtomicFile {
 public:
  // Tries up to `attempts` names from `namer`; a name already taken moves on to the next.
  // Errors are the operating system's, or "could not allocate a unique atomic-write
  // temporary file".
  static Result<AtomicFile> create(const std::filesystem::path& target, const TempNamer& namer,
                                   int attempts, mode_t mode = 0666);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // The temporary file, open for writing.
  int fd() const { return fd_.get(); }
  const std::filesystem::path& temp_path() const { return temp_; }

  // Flushes the data, renames the temporary file over the target and flushes the
  // directory. Errors are the operating system's, or "expected a directory".
  Result<void> commit();

 private:
  AtomicFile(std::filesystem::path target, std::filesystem::path temp, UniqueFd fd)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(std::move(fd)) {}
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temp_;  // empty once renamed or removed
  UniqueFd fd_;
};

// Flushes the directory that holds `target` to stable storage, so that a rename into it
// survives a power loss. Errors are the operating system's, or "expected a directory".
Result<void> sync_directory_of(const std::filesystem::path& target);

// Replaces `target` with `content` through an AtomicFile.
Result<void> replace_file_atomically(const std::filesystem::path& target, ByteView content,
                                     const TempNamer& namer, int attempts);

}  // namespace vesk
