#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "package_format/model/blob_map.hpp"
#include "package_format/model/digest.hpp"
#include "package_format/model/pack_error.hpp"

namespace vesk {

struct PayloadFile {
  std::string relative_path;  // '/'-separated, no leading "./" or '/'
  HashedBlob content;
};

// Every regular file below `payload_dir`, in walk order (the directory first, then depth
// first, each directory's entries in the order the system lists them), read whole and
// hashed (in parallel). Symbolic links below the start are never followed, not even
// while a file is opened. The first failure in walk order is returned: a walk error,
// a path that is not UTF-8 (before its file is read), or a read error.
std::expected<std::vector<PayloadFile>, PackError> read_payload(
    const std::filesystem::path& payload_dir);

// A payload file known by its digest alone: its bytes stay where they are.
struct ScannedFile {
  std::string relative_path;
  Digest digest;
  std::uint64_t size = 0;  // the bytes that were hashed
  // The file that was hashed, so that a later reader can tell it from one put in its place.
  dev_t device = 0;
  ino_t inode = 0;
};

// The same walk as `read_payload`, with the same failures in the same order, but every file
// is hashed as it is read through a small buffer that each thread reuses; none is kept.
std::expected<std::vector<ScannedFile>, PackError> scan_payload(
    const std::filesystem::path& payload_dir);

}  // namespace vesk
