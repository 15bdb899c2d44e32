/*
 * PendingFile holds a newly created file that is recorded in the live-temporaries table until
 * keep() is called. If it is dropped without being kept, the destructor unlinks the name only when
 * the name still refers to the same file. The destructor also takes the file out of the table. A
 * move hands the slot and that duty to the new object and leaves the source marked as kept and
 * untracked.
 */
#include "support/fs/pending_file.hpp"

#include <utility>

#include "live_temporaries.hpp"
#include "support/fs/remove_own_file.hpp"

namespace vesk {

FsResult<PendingFile> PendingFile::create_at(int dir_fd, std::string name, mode_t mode,
                                             ReplacedMode replaced) {
  auto made = create_live_file(
      dir_fd, name, [&] { return create_fresh_file_at(dir_fd, name.c_str(), mode, replaced); });
  if (!made) return std::unexpected(made.error());
  return PendingFile(dir_fd, std::move(name), std::move(made->fd), made->slot);
}

// The source is left kept and untracked, so its destructor removes nothing.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : dir_fd_(other.dir_fd_),
      name_(std::move(other.name_)),
      fd_(std::move(other.fd_)),
      slot_(std::exchange(other.slot_, LiveTemporary::kUntracked)),
      kept_(std::exchange(other.kept_, true)) {}

PendingFile::~PendingFile() {
  // remove_own_file_at compares identities, so a file that someone else put at the name is left
  // alone.
  if (!kept_ && fd_) remove_own_file_at(dir_fd_, name_.c_str(), fd_.get());
  forget_live_temporary(slot_);
}

UniqueFd PendingFile::keep() {
  // The slot is handed over and reset, so the destructor's forget no longer refers to it.
  keep_live_file(std::exchange(slot_, LiveTemporary::kUntracked));
  kept_ = true;
  return std::move(fd_);
}

}  // namespace vesk
