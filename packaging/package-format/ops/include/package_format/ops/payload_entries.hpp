#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "package_format/file/package_writer.hpp"
#include "package_format/model/digest.hpp"
#include "support/core/bytes.hpp"
#include "support/fs/unique_fd.hpp"

namespace vesk {

// Where a payload blob is read back from: one payload file that had those bytes.
struct PayloadSource {
  std::string relative_path;  // below the payload directory
  std::uint64_t size = 0;     // the bytes that were hashed
  dev_t device = 0;           // the file that was hashed
  ino_t inode = 0;
};

// The payload files of a package packed by streaming, read again while its package file is
// written, each opened as packing opened it and passed through one reused buffer. The bytes
// packed are those that packing read and hashed, however large the file system says the
// file is. A file is refused when it is no longer what packing hashed: "payload file {}
// changed while packing" when it is gone, no longer a regular file, reads back longer or
// shorter than it read then, or its bytes do not hash to its digest, or when it cannot be
// opened and another file, or none, is in its place. Otherwise a failure is the system's
// error in the context "open payload file {}" (no descriptor left, say), "stat payload file
// {}" or "read payload file {}". The path in each is escaped and cut (shown_value).
class PayloadEntries final : public EntryBodies {
 public:
  PayloadEntries(std::filesystem::path payload_dir, const std::map<Digest, PayloadSource>& files);

  std::vector<Digest> digests() const override;
  // One entry at a time.
  Result<std::size_t> write(tar::Writer& archive, std::span<const Digest> next) override;

 private:
  Result<void> copy(tar::Writer& archive, const PayloadSource& source, const Digest& digest);
  std::expected<UniqueFd, int> open(const PayloadSource& source);
  bool replaced(const PayloadSource& source) const;
  std::filesystem::path path_of(const PayloadSource& source) const;

  std::filesystem::path payload_dir_;
  const std::map<Digest, PayloadSource>& files_;
  UniqueFd root_;
  Bytes buffer_;
};

}  // namespace vesk
