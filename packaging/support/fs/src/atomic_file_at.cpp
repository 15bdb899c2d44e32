/*
 * Writes a file under a temporary name in a directory reached by descriptor, then renames it over
 * its target. create keeps trying names until one is made and entered in the live-temporaries
 * table. commit seals the file (flush and close), renames it, forgets its slot and flushes the
 * directory. A failure before the rename removes the temporary.
 */
#include "support/fs/atomic_file_at.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "support/fs/live_temporaries.hpp"

namespace vesk {

AtomicFileAt::Outcome<AtomicFileAt> AtomicFileAt::create(int dir_fd, const TempNamer& namer,
                                                         int attempts, mode_t mode) {
  // Only EEXIST (name taken) leads to another name; any other error ends the loop. With attempts 3
  // and the first two names taken, the third is made. With attempts 0 the namer is never called,
  // and the result is a Create failure with EEXIST.
  int err = EEXIST;
  for (int attempt = 0; attempt < attempts && err == EEXIST; ++attempt) {
    std::string temp = namer().native();
    auto made = create_live_temporary(dir_fd, temp, mode);
    if (made) return AtomicFileAt(dir_fd, std::move(temp), std::move(*made));
    err = made.error();
  }
  return std::unexpected(Failure{Step::Create, err});
}

AtomicFileAt::AtomicFileAt(AtomicFileAt&& other) noexcept
    : dir_fd_(other.dir_fd_),
      temp_(std::exchange(other.temp_, {})),
      fd_(std::move(other.fd_)),
      slot_(std::exchange(other.slot_, LiveTemporary::kUntracked)) {}

AtomicFileAt::~AtomicFileAt() {
  remove();
}

void AtomicFileAt::remove() {
  fd_.reset();
  if (!temp_.empty()) ::unlinkat(dir_fd_, temp_.c_str(), 0);
  temp_.clear();
  forget_live_temporary(std::exchange(slot_, LiveTemporary::kUntracked));
}

std::unexpected<AtomicFileAt::Failure> AtomicFileAt::discard(Step step, int errnum) {
  remove();
  return std::unexpected(Failure{step, errnum});
}

AtomicFileAt::Outcome<void> AtomicFileAt::seal() {
  if (!fd_) return {};
  while (::fsync(fd_.get()) != 0) {
    if (errno != EINTR) return discard(Step::Flush, errno);
  }
  if (fd_.reset() != 0) return discard(Step::Close, errno);
  return {};
}

AtomicFileAt::Outcome<void> AtomicFileAt::commit(std::string_view name) {
  if (auto sealed = seal(); !sealed) return sealed;
  const std::string target(name);
  if (::renameat(dir_fd_, temp_.c_str(), dir_fd_, target.c_str()) != 0) {
    return discard(Step::Rename, errno);
  }
  // The name and slot are cleared before the directory flush, so a flush failure leaves the
  // renamed file in place: the destructor's remove then unlinks nothing.
  temp_.clear();
  forget_live_temporary(std::exchange(slot_, LiveTemporary::kUntracked));
  while (::fsync(dir_fd_) != 0) {
    if (errno != EINTR) return std::unexpected(Failure{Step::FlushDirectory, errno});
  }
  return {};
}

std::string_view step_name(AtomicFileAt::Step step) {
  switch (step) {
    case AtomicFileAt::Step::Create:
      return "create temporary file";
    case AtomicFileAt::Step::Flush:
      return "flush";
    case AtomicFileAt::Step::Close:
      return "close";
    case AtomicFileAt::Step::Rename:
      return "rename";
    case AtomicFileAt::Step::FlushDirectory:
      return "flush directory";
  }
  return {};
}

}  // namespace vesk
