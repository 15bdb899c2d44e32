/*
 * Opens the package file and has its payload bodies hashed, then copies each distinct body into an
 * in-memory blob map and confirms the file is unchanged before returning.
 */
#include "package_format/read_package.hpp"

#include "package_format/package_file.hpp"

namespace vesk {

Result<ReadPackage> read_package(const std::filesystem::path& path) {
  auto file = PackageFile::open(path, PackageFile::Payload::Hash);
  if (!file) return fail(file.error());
  ReadPackage read{file->package_id(), file->held()};
  for (const auto& [digest, place] : file->payload()) {
    // A digest seen before is skipped, so bodies repeated in the payload are read only once.
    if (read.blobs.find(digest)) continue;
    auto bytes = file->read_range(place);
    if (!bytes) return fail(bytes.error());
    (void)read.blobs.put_blob(std::move(*bytes));  // the map never fails
  }
  // This runs after every body is copied, so a change during any of the reads fails the whole
  // result.
  if (auto same = file->check_unchanged(); !same) return fail(same.error());
  return read;
}

}  // namespace vesk
