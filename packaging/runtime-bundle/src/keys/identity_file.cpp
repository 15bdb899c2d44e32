/*
 * Reads and writes the signing identity file through the shared support library. read_identity_key
 * parses the JSON record, decodes the hex and checks the length. parse_identity_file maps each of
 * its error kinds to an IdentityFormat message. Writing creates the parent directories, writes the
 * text of one_line_identity_text through replace_secret_file, and then sets mode 0600 again.
 */
#include "runtime_bundle/keys/identity_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <fmt/format.h>

#include "support/crypto/identity_file.hpp"
#include "support/fs/file_io.hpp"
#include "support/fs/make_dirs.hpp"
#include "support/fs/path_parts.hpp"
#include "support/fs/secret_file.hpp"
#include "support/fs/write_all.hpp"

namespace vesk {
namespace {

std::unexpected<BundleError> format_error(std::string text) {
  return std::unexpected(BundleError::with(BundleError::Kind::IdentityFormat, std::move(text)));
}

std::unexpected<BundleError> format_error(const json::JsonError& error) {
  return format_error(error.text());
}

Result<void> write_private(const std::string& path, std::string_view content) {
  auto fd = replace_secret_file(path);
  if (!fd) return fail(fd.error().to_error());
  if (auto written = write_all(fd->get(), as_bytes(content)); !written) {
    return fail(os_error_text(written.error().errnum));
  }
  return {};
}

void set_private_mode(const std::string& path) {
  while (::chmod(path.c_str(), 0600) != 0 && errno == EINTR) {
  }
}

}  // namespace

std::expected<SigningKey, BundleError> parse_identity_file(std::string_view bytes) {
  auto key = read_identity_key(bytes, "File");
  if (key) return SigningKey(*key);
  const IdentityReadError& error = key.error();
  // Length, and any kind outside the three cases, falls through to the length message after the
  // switch.
  switch (error.kind) {
    case IdentityReadError::Kind::Json:
      return format_error(error.json);
    case IdentityReadError::Kind::Hex:
      return format_error(fmt::format("{}: {}", kIdentitySecretMember, error.hex.message()));
    case IdentityReadError::Kind::Length:
      break;
  }
  return format_error(
      fmt::format("{} must decode to 32 bytes (got {})", kIdentitySecretMember, error.length));
}

std::expected<SigningKey, BundleError> load_signing_identity(const std::string& path) {
  auto bytes = read_file(path);
  if (!bytes) {
    return std::unexpected(
        BundleError::with(BundleError::Kind::IdentityRead, bytes.error().text()));
  }
  auto key = parse_identity_file(*bytes);
  // Cleared whether parsing succeeded or failed.
  wipe(bytes->data(), bytes->size());
  return key;
}

Result<void> write_identity_file(const std::string& path, const SigningKey& key) {
  std::string parent = parent_path(path);
  // An empty parent, as for a bare file name, creates nothing.
  if (auto r = create_dir_all(parent); !r) return fail(os_error_text(r.error().errnum));
  const SecretText text = one_line_identity_text(key.key());
  auto written = write_private(path, text.text());
  if (!written) return written;
  // The mode was set before writing; setting it again is best effort.
  set_private_mode(path);
  return {};
}

}  // namespace vesk
