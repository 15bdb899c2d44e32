/*
 * Reads a bundle directory's bundle.toml as text. A failed stat becomes ManifestNotFound carrying
 * the path, a failed read becomes an i/o error with its message, and text that is not valid UTF-8
 * is refused.
 */
#include <sys/stat.h>

#include "runtime_bundle/file_system.hpp"
#include "runtime_bundle/verify_bundle.hpp"
#include "support/file_io.hpp"
#include "support/utf8.hpp"

namespace vesk {

std::expected<std::string, BundleError> read_manifest_text(const std::string& dir) {
  std::string path = join_path(dir, "bundle.toml");
  struct stat st {};
  // Any stat failure, permission denied included, is reported as not found.
  if (::stat(path.c_str(), &st) != 0) {
    return std::unexpected(BundleError::with(BundleError::Kind::ManifestNotFound, path));
  }
  auto text = read_file(path);
  if (!text) return std::unexpected(BundleError::io(text.error().message()));
  if (!is_valid_utf8(*text)) {
    return std::unexpected(BundleError::io("stream did not contain valid UTF-8"));
  }
  return std::move(*text);
}

}  // namespace vesk
