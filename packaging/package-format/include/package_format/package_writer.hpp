#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "package_format/blob_map.hpp"
#include "package_format/digest.hpp"
#include "package_format/pack.hpp"
#include "package_format/package_file.hpp"
#include "support/core/error.hpp"

namespace vesk {

// The package file's layout: "zpak.toml", "signed-root", "manifest.toml",
// "collection.zrc", then one "blobs/<hex>" entry for every other blob in digest order,
// each with the same reproducible header. Every writer below writes that file through a
// temporary file beside `output` (flushed to disk, then renamed over it), so a reader of
// `output` sees the old file or the whole new one; application packages over the size
// limit never reach it. The new file has mode 0666 less the umask, or the mode a writer is
// given, exactly. They differ only in where the blobs' bytes come from.

// From blobs held in memory.
Result<void> write_package(const std::filesystem::path& output, const PackageId& id,
                           const BlobMap& blobs);

// From a package packed by streaming, its payload files read back as they are written
// (`PackedPackage::payload`; blobs held in memory are written from memory): a payload
// file that is no longer what packing hashed fails the write ("payload file {} changed while
// packing" under the context of its entry) and nothing reaches `output`.
Result<void> write_streamed_package(const std::filesystem::path& output,
                                    const PackedPackage& package);

// From the entries of another package file, with `blobs` (held in memory) added and
// taking the place of any file blob of the same digest. The file's blob under `dropped`
// is left out. Entries that follow each other in the file as they follow each other in
// the new one are copied together by range, headers and padding with them; beside the
// copy, and before anything is renamed into place, every "blobs/" body of the file is
// hashed against the digest it is known by, and every copied header and padding compared
// with the one this writer writes. Where they differ, the file is written again entry by
// entry, and where a body is not what its name says, with every body of the file known by
// its own digest (`hash_payload`): the result is always what writing the package held in
// memory gives. A range that no longer reads as indexed fails the write with the file's
// changed message and nothing reaches `output`; so does a failure of `confirm`, asked
// last before the file is renamed into place.
//
// With `early`, a copy of `file` begun beside `output` before `file` was indexed: where
// the new file puts every range it copies from `file` at the place the range has there,
// as re-signing a package in this layout does, the write keeps that copy and writes over
// it only what differs, so that copying and indexing went on at once; otherwise it drops
// the copy and writes as above. The result is the same either way.
//
// With `mode`, the new file has that mode, umask notwithstanding (`sign` keeps the mode of
// the file it replaces); `early` must then have been started with the same.
class EarlyCopy;
Result<void> write_package_from_file(const std::filesystem::path& output, const PackageId& id,
                                     const BlobMap& blobs, PackageFile& file, const Digest& dropped,
                                     const std::function<Result<void>()>& confirm = {},
                                     EarlyCopy* early = nullptr,
                                     std::optional<mode_t> mode = std::nullopt);

// A copy of a package file into the temporary file beside `output`, on a thread of its
// own, for `write_package_from_file` to use. Its temporary file goes when it does, unless
// the write installed it.
class EarlyCopy {
 public:
  // Begins copying `size` bytes of `source`, which must stay open on the file; none when
  // the temporary file cannot be made (the write, made without it, then fails as it would).
  // The temporary file has `mode` exactly, when given.
  static std::unique_ptr<EarlyCopy> start(const std::filesystem::path& output, int source,
                                          std::uint64_t size,
                                          std::optional<mode_t> mode = std::nullopt);
  EarlyCopy(const EarlyCopy&) = delete;
  EarlyCopy& operator=(const EarlyCopy&) = delete;
  // Stops the copy.
  ~EarlyCopy();

  // What the writer works with.
  struct State;
  State& state() { return *state_; }

 private:
  explicit EarlyCopy(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// `output` with the extension of its final name replaced by "zpak.tmp.{pid}": the first
// name its temporary file tries; when that is taken, the next free of "{that}.1", "{that}.2"
// and on.
std::filesystem::path temporary_package_path(const std::filesystem::path& output, long pid);

}  // namespace vesk
