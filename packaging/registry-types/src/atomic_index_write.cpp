#include "registry_types/atomic_index_write.hpp"

#include <unistd.h>

#include <string>

#include <fmt/format.h>

#include "support/core/utf8.hpp"
#include "support/fs/atomic_file.hpp"
#include "support/fs/target_parts.hpp"

namespace vesk {

AtomicWriteCounter& process_atomic_write_counter() {
  static AtomicWriteCounter counter;
  return counter;
}

std::filesystem::path atomic_temp_path(const std::filesystem::path& target, pid_t pid,
                                       std::uint64_t n) {
  auto parts = split_target(target);
  std::string name = parts.name ? lossy_utf8(*parts.name) : std::string("file");
  return join_target(parts.parent, fmt::format(".{}.{}.{}.tmp", name, pid, n));
}

Result<void> write_index_atomically(const std::filesystem::path& target, ByteView content) {
  return write_index_atomically(target, content, process_atomic_write_counter());
}

Result<void> write_index_atomically(const std::filesystem::path& target, ByteView content,
                                    AtomicWriteCounter& counter) {
  const TempNamer namer = [&] { return atomic_temp_path(target, ::getpid(), counter.take()); };
  return replace_file_atomically(target, content, namer, kAtomicWriteAttempts);
}

}  // namespace vesk
