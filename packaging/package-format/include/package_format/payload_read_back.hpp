#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "package_format/digest.hpp"
#include "support/core/bytes.hpp"
#include "support/core/error.hpp"
#include "support/fs/read_ahead.hpp"
#include "support/fs/unique_fd.hpp"

namespace vesk {

// Where a payload blob is read back from: one payload file that had those bytes.
struct PayloadSource {
  std::string relative_path;  // below the payload directory; empty when the payload is one file
  std::uint64_t size = 0;
};

// Reads again the payload files of a package packed by streaming while its package file is
// written, opening them as packing did and passing each through reused buffers: a file
// larger than one buffer is read and hashed on a helper thread while the caller writes what
// came before. A file is refused when it is no longer what packing hashed.
class PayloadReadBack {
 public:
  explicit PayloadReadBack(std::filesystem::path payload_dir);

  // Hands the bytes of `source` to `write` in order. Fails with "payload file {} changed
  // while packing" when the file is gone, no longer a regular file, longer or shorter than
  // `source.size`, or its bytes do not hash to `digest`; with the context "read payload
  // file {}" over the operating system's error when reading fails; and with the error of
  // `write` unchanged.
  Result<void> copy(const PayloadSource& source, const Digest& digest,
                    const std::function<Result<void>(ByteView)>& write);

 private:
  int open(const PayloadSource& source);
  std::filesystem::path path_of(const PayloadSource& source) const;
  Result<std::uint64_t> read(int fd, std::uint64_t size, Hasher& hasher,
                             const std::function<Result<void>(ByteView)>& consume);

  std::filesystem::path payload_dir_;
  UniqueFd root_;
  Bytes buffer_;
  std::optional<ReadAhead> ahead_;
};

}  // namespace vesk
