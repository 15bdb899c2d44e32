#pragma once

#include <filesystem>
#include <string_view>

#include "support/core/error.hpp"

namespace vesk {

// The file in a local registry directory whose advisory lock serialises publishes.
inline constexpr std::string_view kRegistryLockName = ".index.json.lock";

// An exclusive advisory lock (flock) on the registry's lock file, held from reading
// index.json until it has been replaced, so that two publishes into one registry never
// both build on the same old index and lose an entry. Released when the value goes.
class RegistryLock {
 public:
  // Creates the lock file when missing (never through a symbolic link) and waits until
  // the lock is free. The directory must exist.
  static Result<RegistryLock> acquire(const std::filesystem::path& registry_dir);

  RegistryLock(RegistryLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  RegistryLock& operator=(RegistryLock&&) = delete;
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;
  ~RegistryLock();

 private:
  explicit RegistryLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vesk
