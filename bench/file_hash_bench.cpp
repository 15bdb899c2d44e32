// Prints the BLAKE3 of a file as b3sum --no-names does, hashed on every core (as package
// files are, there on half of them) or, with --one-thread, read in order through the
// one-thread hasher.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "support/core/hex.hpp"
#include "support/crypto/blake3_hasher.hpp"
#include "support/crypto/parallel_blake3.hpp"
#include "support/fs/unique_fd.hpp"

int main(int argc, char** argv) {
  const bool one_thread = argc == 3 && std::strcmp(argv[1], "--one-thread") == 0;
  if (argc != 2 && !one_thread) {
    std::fprintf(stderr, "usage: %s [--one-thread] FILE\n", argv[0]);
    return 2;
  }
  vesk::UniqueFd fd(::open(argv[argc - 1], O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) {
    std::perror(argv[argc - 1]);
    return 1;
  }
  vesk::Blake3Hash hash{};
  if (one_thread) {
    // As the package file's whole-file hash was read before: 256 KiB at a time.
    static std::uint8_t buffer[256 * 1024];
    vesk::Blake3Hasher hasher;
    for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) != 0;) {
      if (n < 0) return 1;
      hasher.update(vesk::ByteView(buffer, static_cast<std::size_t>(n)));
    }
    hash = hasher.finish();
  } else {
    auto whole =
        vesk::blake3_of_range_parallel(fd.get(), 0, static_cast<std::uint64_t>(st.st_size));
    if (!whole) return 1;
    hash = *whole;
  }
  std::printf("%s\n", vesk::encode_hex(hash).c_str());
  return 0;
}
