/*
 * Reads and writes the signing identity file, a JSON record whose one member holds the hex of a
 * 32-byte secret. Parsing extracts that member, decodes the hex, checks the length and builds the
 * key. Each intermediate buffer that held secret material is cleared with sodium_memzero on every
 * path. Writing creates the parent directories, formats the text, writes it through
 * replace_secret_file, clears the text and then sets mode 0600 again.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <fmt/format.h>
#include <sodium.h>

#include "runtime_bundle/file_system.hpp"
#include "runtime_bundle/signing_identity.hpp"
#include "support/file_io.hpp"
#include "support/fs/secret_file.hpp"
#include "support/fs/write_all.hpp"
#include "support/hex.hpp"
#include "support/json_secret_record.hpp"

namespace vesk {
namespace {

// Used both when reading and when writing, so a written file parses back.
constexpr std::string_view kMember = "secret_key_hex";

std::unexpected<BundleError> format_error(std::string text) {
  return std::unexpected(BundleError::with(BundleError::Kind::IdentityFormat, std::move(text)));
}

std::unexpected<BundleError> format_error(const json::JsonError& error) {
  return format_error(error.text());
}

Result<void> write_private(const std::string& path, std::string_view content) {
  auto fd = replace_secret_file(path);
  if (!fd) return fail(std::move(fd.error()));
  if (!write_all(fd->get(), as_bytes(content))) return fail(os_error_text(errno));
  return {};
}

// Retries only when interrupted, and any other failure is ignored.
void set_private_mode(const std::string& path) {
  while (::chmod(path.c_str(), 0600) != 0 && errno == EINTR) {
  }
}

}  // namespace

std::expected<SigningKey, BundleError> parse_identity_file(std::string_view bytes) {
  auto text = json::read_secret_record(bytes, kMember, "File");
  if (!text) return format_error(text.error());
  auto decoded = decode_hex(*text);
  // Cleared right after decoding, whether the decode succeeded or not.
  sodium_memzero(text->data(), text->size());
  if (!decoded) return format_error(fmt::format("{}: {}", kMember, decoded.error().message()));
  // 64 hex digits decode to the 32 bytes the key needs; 62 digits give 31 and the message "got
  // 31".
  if (decoded->size() != 32) {
    auto size = decoded->size();
    sodium_memzero(decoded->data(), decoded->size());
    return format_error(fmt::format("{} must decode to 32 bytes (got {})", kMember, size));
  }
  std::array<std::uint8_t, 32> secret{};
  std::copy(decoded->begin(), decoded->end(), secret.begin());
  sodium_memzero(decoded->data(), decoded->size());
  SigningKey key(secret);
  // The key was derived from the seed in its constructor, so the local seed is no longer needed.
  sodium_memzero(secret.data(), secret.size());
  return key;
}

std::expected<SigningKey, BundleError> load_signing_identity(const std::string& path) {
  auto bytes = read_file(path);
  if (!bytes) {
    return std::unexpected(
        BundleError::with(BundleError::Kind::IdentityRead, bytes.error().message()));
  }
  auto key = parse_identity_file(*bytes);
  // Cleared whether parsing succeeded or failed.
  sodium_memzero(bytes->data(), bytes->size());
  return key;
}

std::string identity_file_text(const SigningKey& key) {
  // `{{` and `}}` are fmt escapes for literal braces, giving {"secret_key_hex":"…"} followed by a
  // newline.
  return fmt::format("{{\"{}\":\"{}\"}}\n", kMember, key.secret_hex());
}

Result<void> write_identity_file(const std::string& path, const SigningKey& key) {
  // A bare file name has an empty parent, which create_dir_all accepts without creating anything.
  std::string parent = parent_path(path);
  if (auto r = create_dir_all(parent); !r) return fail(os_error_text(r.error()));
  std::string text = identity_file_text(key);
  auto written = write_private(path, text);
  // Cleared before the result is checked, so the failure path clears it too.
  sodium_memzero(text.data(), text.size());
  if (!written) return written;
  // The mode was set before writing; setting it again is best effort.
  set_private_mode(path);
  return {};
}

}  // namespace vesk
