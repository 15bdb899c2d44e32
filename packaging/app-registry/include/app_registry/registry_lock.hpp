#pragma once

#include <filesystem>
#include <string_view>

#include "support/core/error.hpp"
#include "support/core/writer.hpp"
#include "support/fs/unique_fd.hpp"

namespace vesk {

// The file in a local registry directory whose advisory lock serialises publishes.
inline constexpr std::string_view kRegistryLockName = ".index.json.lock";

// An exclusive advisory lock (flock) on the registry's lock file, held from reading
// index.json until it has been replaced, so that two publishes into one registry never
// both build on the same old index and lose an entry. Released when the value goes.
class RegistryLock {
 public:
  // Creates the lock file in the registry directory open at `registry_fd` when missing
  // (never through a symbolic link, and refusing anything but a regular file at its name)
  // and waits until the lock is free. A wait past a second is said on `progress`, in one
  // line that names the lock file, so that a publish behind another one is not taken for a
  // hang. `registry_dir` is the directory's path, for the messages only.
  static Result<RegistryLock> acquire(int registry_fd, const std::filesystem::path& registry_dir,
                                      Writer& progress);

 private:
  explicit RegistryLock(UniqueFd fd) : fd_(std::move(fd)) {}
  // Closing the only descriptor of the open file releases the lock.
  UniqueFd fd_;
};

}  // namespace vesk
