#include "runtime_bundle/verify/manifest_text.hpp"

#include <sys/stat.h>

#include "runtime_bundle/fs/file_system.hpp"
#include "support/core/utf8.hpp"
#include "support/fs/file_io.hpp"
#include "support/fs/open_regular_file.hpp"

namespace vesk {
namespace {

using Failure = std::unexpected<BundleError>;

// bundle.toml comes with the bundle, so it may be a link to a device or a FIFO: only a
// regular file is opened, and opening does not wait for a writer.
std::expected<OpenedFile, BundleError> open_manifest(const std::string& path) {
  auto file = open_regular_file(path, FinalLink::Follow);
  if (file) return std::move(*file);
  if (file.error().kind == FsError::Kind::NotRegular) {
    return Failure(BundleError::io("bundle.toml is not a regular file"));
  }
  return Failure(BundleError::os(file.error().errnum));
}

// No further than the size the file had when opened: a link to a file of the kernel's,
// such as /proc/self/pagemap, claims no size and would feed the read without end.
std::expected<std::string, BundleError> read_all(const OpenedFile& file) {
  auto text = read_opened_file(file);
  if (!text) return Failure(BundleError::io(text.error().text()));
  return std::move(*text);
}

}  // namespace

std::expected<std::string, BundleError> read_manifest_text(const std::string& dir) {
  std::string path = join_path(dir, "bundle.toml");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return Failure(BundleError::with(BundleError::Kind::ManifestNotFound, path));
  }
  auto file = open_manifest(path);
  if (!file) return Failure(file.error());
  auto text = read_all(*file);
  if (!text) return text;
  if (!is_valid_utf8(*text)) return Failure(BundleError::io("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace vesk
