/*
 * Bind-mounts `source` onto `at` for a test; on failure it returns null with strerror's reason in
 * `why_not`, and the destructor detaches the mount.
 */
#include "testing/bind_mount.hpp"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace vesk::testing {

std::unique_ptr<BindMount> BindMount::mount(const std::filesystem::path& source,
                                            const std::filesystem::path& at, std::string& why_not) {
  if (::mount(source.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    why_not = "cannot bind " + source.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<BindMount>(new BindMount(at));
}

// MNT_DETACH lets the unmount go through even while the mount is busy.
BindMount::~BindMount() {
  ::umount2(at_.c_str(), MNT_DETACH);
}

}  // namespace vesk::testing
