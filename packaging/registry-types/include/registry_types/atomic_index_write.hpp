#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/core/bytes.hpp"
#include "support/core/error.hpp"

namespace vesk {

// Numbers the temporary files of index writes so that no two writers of one process
// pick the same name.
class AtomicWriteCounter {
 public:
  std::uint64_t take() { return next_.fetch_add(1); }
  std::uint64_t current() const { return next_.load(); }

 private:
  std::atomic<std::uint64_t> next_{0};
};

// The counter shared by every write of the process.
AtomicWriteCounter& process_atomic_write_counter();

// How many temporary names one write tries before it gives up.
inline constexpr int kAtomicWriteAttempts = 32;

// ".{file name}.{pid}.{n}.tmp" beside the target; "file" stands for a target without a
// final component, and bytes of the name that are not UTF-8 become U+FFFD.
std::filesystem::path atomic_temp_path(const std::filesystem::path& target, pid_t pid,
                                       std::uint64_t n);

// Replaces the target's content so that readers see the old or the new content whole,
// and both the data and the directory entry are on stable storage before it succeeds.
// A temporary file beside the target is created exclusively, written, flushed, renamed
// over the target and the directory flushed; the temporary file is removed on failure.
// Missing directories are not created. Errors are the operating system's, or "could not
// allocate a unique atomic-write temporary file", "failed to write whole buffer" and
// "expected a directory".
Result<void> write_index_atomically(const std::filesystem::path& target, ByteView content);
Result<void> write_index_atomically(const std::filesystem::path& target, ByteView content,
                                    AtomicWriteCounter& counter);

// The same for the file `name` in the directory open at `dir_fd`, which stays the
// caller's: the temporary file, the rename and the flush reach that directory, whatever
// happens to its path meanwhile.
Result<void> write_index_atomically_at(int dir_fd, const std::string& name, ByteView content);

}  // namespace vesk
