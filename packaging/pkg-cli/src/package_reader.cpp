/*
 * Opens a package file read-only and reads its tar entries in one of two ways: all at once,
 * keeping the blobs in memory, or streamed, where the blobs keep the open descriptor and the
 * bodies stay in the file. Both ways share one set of error context strings. Both end by parsing
 * the package id from the zpak.toml descriptor, and they fail if that entry is absent or its id
 * does not parse.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "package_format/package_entries.hpp"
#include "pkg_cli/package_file.hpp"
#include "support/file_io.hpp"
#include "support/quote.hpp"
#include "support/tar_reader.hpp"
#include "support/unique_fd.hpp"

namespace vesk {
namespace {

constexpr PackageReadMessages kMessages{.next_entry = "",
                                        .entry_body = "read tar entry",
                                        .descriptor = "toml decode zpak.toml",
                                        .store = "store: {}"};

Result<UniqueFd> open_package(const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor from passing into any program started by exec.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno).context(fmt::format("open {}", display_path(path))));
  return UniqueFd(fd);
}

Result<PackageId> package_id_of(const std::optional<PackageDescriptor>& descriptor) {
  if (!descriptor) return fail(".zpak is missing zpak.toml");
  auto id = parse_package_id(descriptor->package_id);
  if (!id) {
    return fail(fmt::format("bad package id {}: {}", quote_text(descriptor->package_id),
                            id.error().message()));
  }
  return *id;
}

}  // namespace

Result<ReadPackage> read_package(const std::filesystem::path& path) {
  auto file = open_package(path);
  if (!file) return fail(file.error());
  tar::Reader archive = tar::Reader::over_fd(file->get());
  auto entries = read_package_entries(archive, kMessages);
  if (!entries) return fail(entries.error());
  auto id = package_id_of(entries->descriptor);
  if (!id) return fail(id.error());
  return ReadPackage{*id, std::move(entries->blobs)};
}

Result<StreamedPackageFile> read_package_streamed(const std::filesystem::path& path) {
  auto file = open_package(path);
  if (!file) return fail(file.error());
  // The raw descriptor is taken before the move below empties `file`; the reader then reads
  // through the descriptor that `blobs` now owns and keeps open.
  int fd = file->get();
  StreamedBlobs blobs(std::move(*file));
  tar::Reader archive = tar::Reader::over_fd(fd);
  auto descriptor = walk_package_entries(archive, kMessages, blobs);
  if (!descriptor) return fail(descriptor.error());
  auto id = package_id_of(*descriptor);
  if (!id) return fail(id.error());
  return StreamedPackageFile{*id, std::move(blobs)};
}

}  // namespace vesk
