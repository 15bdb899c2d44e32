/*
 * Opens the registry directory through MadeDirectories and keeps its path, that record and the
 * open descriptor together in one RegistryDir.
 */
#include "app_registry/registry_dir.hpp"

#include <utility>

namespace vesk {

FsResult<RegistryDir> RegistryDir::open(std::filesystem::path path) {
  MadeDirectories made;
  auto fd = made.open_path(path.string());
  // A failed open passes its FsError on unchanged, and no RegistryDir is built.
  if (!fd) return std::unexpected(fd.error());
  return RegistryDir(std::move(path), std::move(made), std::move(*fd));
}

}  // namespace vesk
