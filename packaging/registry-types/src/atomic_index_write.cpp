/*
 * Writes index content by creating a uniquely named temporary file beside the target, writing it
 * whole and committing it under the target's name. Both public forms build a creator for
 * `write_through_temporary`: one from the target path's parent directory, the other from an open
 * directory descriptor. Every temporary name draws a fresh number from an `AtomicWriteCounter`, by
 * default the one process-wide counter, so concurrent writers in one process differ in the last
 * name component as well as in the pid.
 */
#include "registry_types/atomic_index_write.hpp"

#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "support/core/utf8.hpp"
#include "support/fs/target_parts.hpp"
#include "support/fs/temporary_file.hpp"
#include "support/fs/write_all.hpp"

namespace vesk {
namespace {

std::string temp_name(const std::optional<std::string>& name, pid_t pid, std::uint64_t n) {
  // For example, target "index.json", pid 41 and counter value 7 give ".index.json.41.7.tmp".
  return fmt::format(".{}.{}.{}.tmp", name ? lossy_utf8(*name) : std::string("file"), pid, n);
}

// `content` as the file `target` of the directory that `create` makes the temporary file in.
Result<void> write_through_temporary(
    const std::function<FsResult<TemporaryFile>(const TemporaryName&)>& create,
    const std::string& target, ByteView content, AtomicWriteCounter& counter) {
  // Every attempt takes a value of the counter, so no two writers of the process try one
  // name.
  const TemporaryName name = [&](int) { return temp_name(target, ::getpid(), counter.take()); };
  auto file = create(name);
  // An EEXIST from `create` means no attempted name could be made, so it is reported as the
  // allocation message rather than the operating-system error.
  if (!file && file.error().errnum == EEXIST) {
    return fail("could not allocate a unique atomic-write temporary file");
  }
  if (!file) return fail(file.error().to_error());
  // A failed write or commit returns its error without committing, so the target keeps its old
  // content.
  if (auto written = write_all(file->fd(), content); !written) {
    return fail(written.error().to_error());
  }
  if (auto committed = file->commit(target); !committed) {
    return fail(committed.error().to_error());
  }
  return {};
}

}  // namespace

AtomicWriteCounter& process_atomic_write_counter() {
  // Created on first use, so every caller of the process shares one sequence.
  static AtomicWriteCounter counter;
  return counter;
}

std::filesystem::path atomic_temp_path(const std::filesystem::path& target, pid_t pid,
                                       std::uint64_t n) {
  auto parts = split_target(target);
  return join_target(parts.parent, temp_name(parts.name, pid, n));
}

Result<void> write_index_atomically(const std::filesystem::path& target, ByteView content) {
  return write_index_atomically(target, content, process_atomic_write_counter());
}

Result<void> write_index_atomically(const std::filesystem::path& target, ByteView content,
                                    AtomicWriteCounter& counter) {
  const TargetParts parts = split_target(target);
  // A path without a final component, such as "/", names no file to replace and is refused as a
  // directory.
  if (!parts.name) return fail(os_error(EISDIR));
  return write_through_temporary(
      [&](const TemporaryName& name) {
        // A bare file name has an empty parent, so the temporary file goes in the current
        // directory.
        return TemporaryFile::create(parts.parent.empty() ? "." : parts.parent, name,
                                     kAtomicWriteAttempts);
      },
      *parts.name, content, counter);
}

Result<void> write_index_atomically_at(int dir_fd, const std::string& name, ByteView content) {
  return write_through_temporary(
      [&](const TemporaryName& temp) {
        return TemporaryFile::create_at(dir_fd, temp, kAtomicWriteAttempts);
      },
      name, content, process_atomic_write_counter());
}

}  // namespace vesk
