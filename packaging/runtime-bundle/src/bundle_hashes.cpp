/*
 * Computes bundle hashes directly with the BLAKE3 C library: a file's digest and byte count, read
 * from a descriptor or opened by path, the root hash over a file list, and the digest a signature
 * covers. Every digest is 32 bytes, and file and root hashes are returned as hex text.
 */
#include "runtime_bundle/bundle_hashes.hpp"

#include <blake3.h>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include <limits>

#include "runtime_bundle/file_system.hpp"
#include "support/hex.hpp"

namespace vesk {
namespace {

constexpr std::string_view kSigningDomainTag{"vesk-runtime-bundle-v1\0", 23};

void update(blake3_hasher& hasher, std::string_view bytes) {
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
}

std::array<std::uint8_t, 32> finish(blake3_hasher& hasher) {
  std::array<std::uint8_t, 32> out{};
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  return out;
}

}  // namespace

// Reads from the descriptor's current offset until read returns 0. The descriptor is not closed
// here, so the caller keeps it.
std::expected<FileHash, BundleError> hash_open_file(int fd) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  std::uint64_t count = 0;
  char buffer[8192];
  while (true) {
    // An interrupted read is an error here, like any other failed read.
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) return std::unexpected(BundleError::os(errno));
    if (n == 0) break;
    blake3_hasher_update(&hasher, buffer, static_cast<std::size_t>(n));
    auto chunk = static_cast<std::uint64_t>(n);
    // The byte count saturates at the largest std::uint64_t instead of wrapping back to a small
    // value.
    count = count > std::numeric_limits<std::uint64_t>::max() - chunk
                ? std::numeric_limits<std::uint64_t>::max()
                : count + chunk;
  }
  return FileHash{encode_hex(finish(hasher)), count};
}

std::expected<FileHash, BundleError> hash_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // errno is read right after open fails, before anything else can change it.
  if (!fd) return std::unexpected(BundleError::os(errno));
  return hash_open_file(fd.get());
}

std::string compute_root_hash(const std::vector<BundleFile>& files) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  // Each file contributes its path, a tab, its hash and a newline, so the root hash depends on the
  // list order.
  for (const auto& file : files) {
    update(hasher, file.path);
    update(hasher, "\t");
    update(hasher, file.hash);
    update(hasher, "\n");
  }
  return encode_hex(finish(hasher));
}

std::array<std::uint8_t, 32> compute_signing_digest(std::string_view version,
                                                    std::string_view root_hash) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  // Tag, version and root hash are fed one after another with no separator between version and
  // root hash.
  update(hasher, kSigningDomainTag);
  update(hasher, version);
  update(hasher, root_hash);
  return finish(hasher);
}

}  // namespace vesk
