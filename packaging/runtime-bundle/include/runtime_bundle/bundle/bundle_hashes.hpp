#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "runtime_bundle/bundle/bundle_error.hpp"
#include "runtime_bundle/bundle/bundle_manifest.hpp"

namespace vesk {

// A file's BLAKE3 hash as 64 lowercase hex characters and the number of bytes hashed.
struct FileHash {
  std::string hex;
  std::uint64_t size = 0;

  friend bool operator==(const FileHash&, const FileHash&) = default;
};

// Hashes the file at `path` (links followed) as a stream.
std::expected<FileHash, BundleError> hash_file(const std::string& path);

// Hashes everything readable from `fd` as a stream; the caller keeps the descriptor.
std::expected<FileHash, BundleError> hash_open_file(int fd);

// BLAKE3 of the root hash listing of `files` in the order given ("path\thash\n" per
// file), as lowercase hex.
std::string compute_root_hash(const std::vector<BundleFile>& files);

// Puts `files` in the order a bundle lists and hashes them: by path, bytewise; files of
// one path keep their order.
void sort_by_path(std::vector<BundleFile>& files);

// The 32 bytes a bundle signature covers: BLAKE3 of the domain tag, the version and
// the root hash text.
std::array<std::uint8_t, 32> compute_signing_digest(std::string_view version,
                                                    std::string_view root_hash);

}  // namespace vesk
