#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "package_format/model/blob_map.hpp"
#include "package_format/model/digest.hpp"
#include "support/core/error.hpp"
#include "support/tar/writer.hpp"

namespace vesk {

// Where the bodies of the "blobs/" entries come from that are not held in memory: the
// payload files of a package being packed, or the entries of another package file.
class EntryBodies {
 public:
  virtual ~EntryBodies() = default;

  // The digests of the blobs it has, ascending.
  virtual std::vector<Digest> digests() const = 0;

  // Writes the entry of `next.front()` ("blobs/" and the digest's hex) and, where it can,
  // those of the digests after it in one go; returns how many it wrote, at least one. A
  // failure carries the entry's context ("write tar entry {}").
  virtual Result<std::size_t> write(tar::Writer& archive, std::span<const Digest> next) = 0;

  // Asked last, before the file is renamed into place: a failure fails the write.
  virtual Result<void> confirm() const { return {}; }
};

// The most bytes a package file may have, judged from its manifest's bytes; none: no
// limit. A failure is the write's.
using SizeLimit = std::function<Result<std::optional<std::uint64_t>>(ByteView manifest)>;

// What a package file is written from. Every member has an initializer, so that a caller
// may name only those it sets.
struct PackageWrite {
  PackageId id{};
  // The signed root, the manifest and the collection, and any other blob held in memory.
  const BlobMap* held = nullptr;
  // The other blobs; none: every blob is held.
  EntryBodies* bodies = nullptr;
  SizeLimit size_limit{};
  // The temporary file's permission bits, exactly; none: 0666 less the umask.
  std::optional<mode_t> mode{};
};

// Writes the package file's layout: "zpak.toml", "signed-root", "manifest.toml",
// "collection.zrc", then one "blobs/<hex>" entry for every other blob in digest order,
// each with the same reproducible header. The file is written once, into a temporary
// file beside `output` that is flushed to disk and then renamed over it, so a reader of
// `output` sees the old file or the whole new one; a package over its size limit never
// reaches it, and on every failure the temporary file is gone.
Result<void> write_package_file(const std::filesystem::path& output, const PackageWrite& write);

// The context of a failed write while writing the entry `writing` ("write tar entry {}"),
// or the end of the archive ("finalise tar") when none. The writer gathers small writes,
// so the bytes that did not go out may be an earlier entry's: the failure names that one.
Error entry_write_failure(const tar::Writer& archive, Error error,
                          std::optional<std::string_view> writing = std::nullopt);

// `output` with the extension of its final name replaced by "zpak.tmp.{pid}": the first
// name its temporary file tries; when that is taken, the next free of "{that}.1", "{that}.2"
// and on.
std::filesystem::path temporary_package_path(const std::filesystem::path& output, long pid);

}  // namespace vesk
