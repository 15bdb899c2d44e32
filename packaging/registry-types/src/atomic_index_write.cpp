#include "registry_types/atomic_index_write.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "support/core/utf8.hpp"
#include "support/fs/target_parts.hpp"
#include "support/fs/temporary_file.hpp"
#include "support/fs/write_all.hpp"

namespace vesk {
namespace {

std::string temp_name(const std::optional<std::string>& name, pid_t pid, std::uint64_t n) {
  return fmt::format(".{}.{}.{}.tmp", name ? lossy_utf8(*name) : std::string("file"), pid, n);
}

}  // namespace

AtomicWriteCounter& process_atomic_write_counter() {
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
  if (!parts.name) return fail(os_error(EISDIR));
  // Every attempt takes a value of the counter, so no two writers of the process try one
  // name.
  const TemporaryName name = [&](int) { return temp_name(parts.name, ::getpid(), counter.take()); };
  auto file =
      TemporaryFile::create(parts.parent.empty() ? "." : parts.parent, name, kAtomicWriteAttempts);
  if (!file && file.error().errnum == EEXIST) {
    return fail("could not allocate a unique atomic-write temporary file");
  }
  if (!file) return fail(file.error().to_error());
  if (auto written = write_all(file->fd(), content); !written) {
    return fail(written.error().to_error());
  }
  if (auto committed = file->commit(*parts.name); !committed) {
    return fail(committed.error().to_error());
  }
  return {};
}

}  // namespace vesk
