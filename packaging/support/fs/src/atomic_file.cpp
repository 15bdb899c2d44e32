#include "support/fs/atomic_file.hpp"

#include <fcntl.h>

#include <cerrno>
#include <string>
#include <utility>

#include "support/fs/target_parts.hpp"
#include "support/fs/write_all.hpp"

namespace vesk {

Result<AtomicFile> AtomicFile::create(const std::filesystem::path& target, const TempNamer& namer,
                                      int attempts, mode_t mode) {
  const TargetParts parts = split_target(target);
  if (!parts.name) return fail(os_error(EISDIR));
  // The first name is taken before anything is tried, as for every later attempt: a
  // namer that counts (the index writer's) counts one attempt even when the directory
  // is missing.
  std::filesystem::path temp = namer();
  const std::string parent = parts.parent.empty() ? "." : parts.parent;
  UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return fail(os_error(errno));
  // The namer gives paths beside the target; the directory is reached by its descriptor.
  bool first = true;
  auto named = [&] {
    if (!std::exchange(first, false)) temp = namer();
    return temp.filename();
  };
  auto file = AtomicFileAt::create(dir.get(), named, attempts, mode);
  if (!file && file.error().errnum == EEXIST) {
    return fail("could not allocate a unique atomic-write temporary file");
  }
  if (!file) return fail(os_error(file.error().errnum));
  return AtomicFile(std::move(dir), *parts.name, std::move(temp), std::move(*file));
}

Result<void> AtomicFile::commit() {
  if (auto committed = file_.commit(name_); !committed) {
    return fail(os_error(committed.error().errnum));
  }
  return {};
}

Result<void> replace_file_atomically(const std::filesystem::path& target, ByteView content,
                                     const TempNamer& namer, int attempts) {
  auto file = AtomicFile::create(target, namer, attempts);
  if (!file) return fail(std::move(file.error()));
  if (auto written = write_all(file->fd(), content); !written) return written;
  return file->commit();
}

}  // namespace vesk
