/*
 * Computes the BLAKE3 digests a bundle relies on: per-file hashes as hex text with their byte
 * size, a root hash over a file list, and the 32-byte digest that a signature covers. The root
 * hash is fed from the files in the order given, and sort_by_path supplies a fixed order by path.
 */
#include "runtime_bundle/bundle/bundle_hashes.hpp"

#include <algorithm>

#include "support/core/hex.hpp"
#include "support/crypto/blake3_hasher.hpp"

namespace vesk {
namespace {

// The explicit length of 23 keeps the trailing NUL byte inside the tag, so the tag ends with a
// zero byte before the version is hashed.
constexpr std::string_view kSigningDomainTag{"vesk-runtime-bundle-v1\0", 23};

}  // namespace

std::expected<FileHash, BundleError> hash_open_file(int fd) {
  auto hash = blake3_of_open_file(fd);
  if (!hash) return std::unexpected(BundleError::os(hash.error()));
  return FileHash{encode_hex(hash->hash), hash->size};
}

std::expected<FileHash, BundleError> hash_file(const std::string& path) {
  auto hash = blake3_of_file(path);
  if (!hash) return std::unexpected(BundleError::os(hash.error()));
  return FileHash{encode_hex(hash->hash), hash->size};
}

std::string compute_root_hash(const std::vector<BundleFile>& files) {
  Blake3Hasher hasher;
  for (const auto& file : files) {
    // Each entry adds path, tab, hash and newline, so the same files in another order give a
    // different root hash.
    hasher.update(file.path);
    hasher.update("\t");
    hasher.update(file.hash);
    hasher.update("\n");
  }
  return encode_hex(hasher.finish());
}

void sort_by_path(std::vector<BundleFile>& files) {
  // The sort is stable, so entries with the same path keep their relative order.
  std::stable_sort(files.begin(), files.end(),
                   [](const BundleFile& a, const BundleFile& b) { return a.path < b.path; });
}

std::array<std::uint8_t, 32> compute_signing_digest(std::string_view version,
                                                    std::string_view root_hash) {
  Blake3Hasher hasher;
  hasher.update(kSigningDomainTag);
  hasher.update(version);
  hasher.update(root_hash);
  return hasher.finish();
}

}  // namespace vesk
