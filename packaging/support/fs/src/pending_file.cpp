#include "support/fs/pending_file.hpp"

#include <utility>

#include "support/fs/remove_own_file.hpp"

namespace vesk {

FsResult<PendingFile> PendingFile::create_at(int dir_fd, std::string name, mode_t mode,
                                             ReplacedMode replaced) {
  auto fd = create_fresh_file_at(dir_fd, name.c_str(), mode, replaced);
  if (!fd) return std::unexpected(fd.error());
  return PendingFile(dir_fd, std::move(name), std::move(*fd));
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : dir_fd_(other.dir_fd_),
      name_(std::move(other.name_)),
      fd_(std::move(other.fd_)),
      kept_(std::exchange(other.kept_, true)) {}

PendingFile::~PendingFile() {
  if (!kept_ && fd_) remove_own_file_at(dir_fd_, name_.c_str(), fd_.get());
}

UniqueFd PendingFile::keep() {
  kept_ = true;
  return std::move(fd_);
}

}  // namespace vesk
