#include "support/fs/release_later.hpp"

#include <linux/io_uring.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vesk {

void release_later(UniqueFd fd) {
  if (!fd) return;
  io_uring_params params{};
  UniqueFd ring(static_cast<int>(::syscall(__NR_io_uring_setup, 1, &params)));
  if (!ring) return;  // closed here, the usual way
  const int file = fd.get();
  if (::syscall(__NR_io_uring_register, ring.get(), IORING_REGISTER_FILES, &file, 1) != 0) {
    return;
  }
  // The ring holds the file now; both closes return at once.
  fd.reset();
  ring.reset();
}

}  // namespace vesk
