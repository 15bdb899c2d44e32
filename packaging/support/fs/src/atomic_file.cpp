#include "support/fs/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/fs/target_parts.hpp"
#include "support/fs/write_all.hpp"

namespace vesk {
namespace {

Result<void> sync(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return fail(os_error(errno));
  }
  return {};
}

std::filesystem::path directory_of(const std::filesystem::path& target) {
  std::string parent = split_target(target).parent;
  return parent.empty() ? std::string(".") : parent;
}

}  // namespace

Result<void> sync_directory_of(const std::filesystem::path& target) {
  UniqueFd fd(::open(directory_of(target).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error(errno));
  if (!S_ISDIR(st.st_mode)) return fail("expected a directory");
  return sync(fd.get());
}

Result<AtomicFile> AtomicFile::create(const std::filesystem::path& target, const TempNamer& namer,
                                      int attempts, mode_t mode) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    auto temp = namer();
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd) return AtomicFile(target, std::move(temp), std::move(fd));
    if (errno != EEXIST) return fail(os_error(errno));
  }
  return fail("could not allocate a unique atomic-write temporary file");
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::exchange(other.temp_, {})),
      fd_(std::move(other.fd_)) {}

AtomicFile::~AtomicFile() {
  discard();
}

void AtomicFile::discard() {
  fd_.reset();
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

Result<void> AtomicFile::commit() {
  if (auto synced = sync(fd_.get()); !synced) {
    discard();
    return synced;
  }
  fd_.reset();  // errors of closing are of no use here: the data was flushed before
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    int err = errno;
    discard();
    return fail(os_error(err));
  }
  temp_.clear();
  return sync_directory_of(target_);
}

Result<void> replace_file_atomically(const std::filesystem::path& target, ByteView content,
                                     const TempNamer& namer, int attempts) {
  auto file = AtomicFile::create(target, namer, attempts);
  if (!file) return fail(std::move(file.error()));
  if (auto written = write_all(file->fd(), content); !written) return written;
  return file->commit();
}

}  // namespace vesk
