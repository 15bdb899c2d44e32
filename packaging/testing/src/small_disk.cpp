/*
 * Mounts a size-limited tmpfs at a directory, which it creates first, so tests can run out of
 * space. On failure it returns null with the reason in why_not, and the destructor detaches the
 * mount.
 */
#include "testing/small_disk.hpp"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vesk::testing {

std::unique_ptr<SmallDisk> SmallDisk::mount(const std::filesystem::path& at, std::uint64_t bytes,
                                            std::string& why_not) {
  std::error_code ec;
  std::filesystem::create_directories(at, ec);
  if (ec) {
    why_not = "cannot make " + at.string() + ": " + ec.message();
    return nullptr;
  }
  // For example, bytes 1048576 gives "size=1048576,mode=0755".
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why_not = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<SmallDisk>(new SmallDisk(at));
}

SmallDisk::~SmallDisk() {
  ::umount2(path_.c_str(), MNT_DETACH);
}

}  // namespace vesk::testing
