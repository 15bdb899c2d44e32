#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>

#include "support/core/bytes.hpp"
#include "support/core/error.hpp"
#include "support/fs/atomic_file_at.hpp"
#include "support/fs/unique_fd.hpp"

namespace vesk {

// A file that replaces its target only when committed, so that readers see the old or
// the new content whole, and both the data and the directory entry are on stable storage
// before the commit succeeds. The temporary file beside the target is created
// exclusively (which also refuses a link planted at its name) and removed on every
// failure, when the file is dropped uncommitted and when a stop signal ends the process.
// Missing directories are not created.
// It is AtomicFileAt in the target's directory, reached by path.
class AtomicFile {
 public:
  // Tries up to `attempts` names from `namer`; a name already taken moves on to the next.
  // Errors are the operating system's, or "could not allocate a unique atomic-write
  // temporary file".
  static Result<AtomicFile> create(const std::filesystem::path& target, const TempNamer& namer,
                                   int attempts, mode_t mode = 0666);

  AtomicFile(AtomicFile&& other) noexcept = default;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile() = default;  // the temporary file goes unless committed

  // The temporary file, open for writing.
  int fd() const { return file_.fd(); }
  const std::filesystem::path& temp_path() const { return temp_; }

  // Flushes the data, renames the temporary file over the target and flushes the
  // directory. Errors are the operating system's.
  Result<void> commit();

 private:
  AtomicFile(UniqueFd dir, std::string name, std::filesystem::path temp, AtomicFileAt file)
      : dir_(std::move(dir)),
        name_(std::move(name)),
        temp_(std::move(temp)),
        file_(std::move(file)) {}

  UniqueFd dir_;                // the target's directory
  std::string name_;            // the target's name in it
  std::filesystem::path temp_;  // the temporary file's path beside the target
  AtomicFileAt file_;
};

// Replaces `target` with `content` through an AtomicFile.
Result<void> replace_file_atomically(const std::filesystem::path& target, ByteView content,
                                     const TempNamer& namer, int attempts);

}  // namespace vesk
