/*
 * Hashes a file's first size bytes as a BLAKE3 tree on worker tasks: the constructor queues one
 * task per block, each adding its block to the shared tree, and finish waits for all of them and
 * returns the root digest or a read failure.
 */
#include "file_digest.hpp"

#include "support/core/io_block.hpp"

namespace vesk {

FileDigest::FileDigest(int fd, std::uint64_t size) : fd_(fd), tree_(size, kIoBlock) {
  for (std::uint64_t index = 0; index < tree_.block_count(); ++index)
    tasks_.run([this, index] { hash_block(index); });
}

FileDigest::~FileDigest() {
  stopped_ = true;
}

void FileDigest::hash_block(std::uint64_t index) {
  if (stopped_) return;
  const auto size = static_cast<std::size_t>(tree_.size_of_block(index));
  auto bytes = read_block_here(fd_, index * tree_.block_size(), size);
  if (bytes) {
    tree_.add(index, *bytes);
    return;
  }
  std::lock_guard lock(mutex_);
  // Keeps the first failure to arrive, not that of the lowest block.
  if (!failure_) failure_ = bytes.error();
}

std::expected<Digest, ReadFailure> FileDigest::finish() {
  tasks_.wait();
  if (failure_) return std::unexpected(*failure_);
  return Digest{*tree_.finish()};
}

}  // namespace vesk
