/*
 * TemporaryFile creates a file under a fresh name in a directory, holds its own descriptor for
 * that directory, and records the file as a live temporary. It then either removes the file (on
 * drop or on a failed step) or commits it by fsync, close, rename onto the target and fsync of the
 * directory. Each failure carries the Step where it happened. After a successful rename the name
 * is cleared, so the destructor no longer unlinks anything.
 */
#include "support/fs/temporary_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "live_temporaries.hpp"

namespace vesk {

using Step = FsError::Step;

FsResult<TemporaryFile> TemporaryFile::create(const std::filesystem::path& directory,
                                              const TemporaryName& name, int attempts,
                                              TemporaryMode mode) {
  auto open_dir = [&]() -> FsResult<UniqueFd> {
    UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return fs_failure(errno, Step::Create);
    return dir;
  };
  return make(open_dir, name, attempts, mode);
}

FsResult<TemporaryFile> TemporaryFile::create_at(int dir_fd, const TemporaryName& name,
                                                 int attempts, TemporaryMode mode) {
  auto open_dir = [&]() -> FsResult<UniqueFd> {
    // A duplicate, so the object owns a directory descriptor apart from the caller's.
    UniqueFd dir(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
    if (!dir) return fs_failure(errno, Step::Create);
    return dir;
  };
  return make(open_dir, name, attempts, mode);
}

FsResult<TemporaryFile> TemporaryFile::make(const std::function<FsResult<UniqueFd>()>& open_dir,
                                            const TemporaryName& name, int attempts,
                                            TemporaryMode mode) {
  UniqueFd dir;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // The attempt number is passed on, so each try can get a different name.
    std::string temp = name(attempt);
    // The directory is opened on the first attempt only and reused; with attempts <= 0 it is never
    // opened.
    if (!dir) {
      auto opened = open_dir();
      if (!opened) return std::unexpected(opened.error());
      dir = std::move(*opened);
    }
    auto made = create_live_temporary(dir.get(), temp, mode.bits);
    if (made) {
      // Sets the exact bits after creation; the result is not checked.
      if (mode.exact) ::fchmod(made->fd.get(), mode.bits);
      return TemporaryFile(std::move(dir), std::move(temp), std::move(made->fd), made->slot);
    }
    // Only EEXIST moves on to the next name.
    if (made.error().errnum != EEXIST) return fs_failure(made.error().errnum, Step::Create);
  }
  // Reached when every attempt found its name taken, or when attempts <= 0.
  return fs_failure(EEXIST, Step::Create);
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : dir_(std::move(other.dir_)),
      name_(std::exchange(other.name_, {})),
      fd_(std::move(other.fd_)),
      slot_(std::exchange(other.slot_, LiveTemporary::kUntracked)) {}

TemporaryFile::~TemporaryFile() {
  remove();
}

void TemporaryFile::remove() {
  // The descriptor is closed before the name is unlinked.
  fd_.reset();
  if (!name_.empty()) ::unlinkat(dir_.get(), name_.c_str(), 0);
  name_.clear();
  forget_live_temporary(std::exchange(slot_, LiveTemporary::kUntracked));
}

std::unexpected<FsError> TemporaryFile::discard(Step step, int errnum) {
  remove();
  return fs_failure(errnum, step);
}

FsResult<void> TemporaryFile::seal() {
  // With no open descriptor there is nothing to flush, so this succeeds.
  if (!fd_) return {};
  while (::fsync(fd_.get()) != 0) {
    if (errno != EINTR) return discard(Step::Flush, errno);
  }
  // A close error also removes the file and is reported with Step::Close.
  if (fd_.reset() != 0) return discard(Step::Close, errno);
  return {};
}

FsResult<void> TemporaryFile::commit(std::string_view target) {
  if (auto sealed = seal(); !sealed) return sealed;
  const std::string target_name(target);
  // A failed rename removes the temporary and reports Step::Rename.
  if (int err = rename_live_temporary(slot_, dir_.get(), name_, target_name); err != 0) {
    return discard(Step::Rename, err);
  }
  // The file now lives at the target, so remove must not unlink it.
  name_.clear();
  slot_ = LiveTemporary::kUntracked;
  // Makes the rename durable; a failure here removes nothing, since the rename has already
  // happened.
  while (::fsync(dir_.get()) != 0) {
    if (errno != EINTR) return fs_failure(errno, Step::FlushDirectory);
  }
  return {};
}

}  // namespace vesk
