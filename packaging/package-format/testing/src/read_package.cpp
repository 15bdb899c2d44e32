/*
 * Reads a whole package file into memory and parses its tar entries with the file-read messages.
 * It then takes the package id from the descriptor entry.
 */
#include "package_format/testing/read_package.hpp"

#include <fmt/format.h>

#include "package_format/file/package_entries.hpp"
#include "package_format/model/package_descriptor.hpp"
#include "support/fs/file_io.hpp"
#include "support/tar/reader.hpp"

namespace vesk::testing {

Result<ReadPackage> read_package(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) {
    // A failed read is reported with the displayed path added as context.
    return fail(bytes.error().to_error().context(fmt::format("open {}", display_path(path))));
  }
  tar::Reader archive = tar::Reader::over_bytes(as_bytes(*bytes));
  auto entries = read_package_entries(archive, kFileReadMessages);
  if (!entries) return fail(entries.error());
  // The id comes from the descriptor the file carries. Nothing here checks it against the content.
  auto id = declared_package_id_of(entries->descriptor);
  if (!id) return fail(id.error());
  return ReadPackage{*id, std::move(entries->blobs)};
}

}  // namespace vesk::testing
