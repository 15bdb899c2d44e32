#include "package_format/identity.hpp"

#include <sodium.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "support/file_io.hpp"
#include "support/hex.hpp"

namespace vesk {
namespace {

constexpr std::string_view kSecretMember = "secret_key_hex";

void ensure_sodium() {
  if (sodium_init() < 0) std::abort();
}

json::JsonResult<void> describe_wrong_type(json::Reader& reader, std::string_view expected) {
  // Name only the kind found: the value may be (part of) the secret.
  auto found = reader.describe_value(/*reveal=*/false);
  if (!found) return std::unexpected(found.error());
  return std::unexpected(
      reader.error(fmt::format("invalid type: {}, expected {}", *found, expected)));
}

json::JsonResult<std::string> read_secret_string(json::Reader& reader) {
  auto kind = reader.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != json::Kind::String) {
    auto r = describe_wrong_type(reader, "a string");
    return std::unexpected(r.error());
  }
  return reader.read_string();
}

json::JsonResult<IdentityFile> read_identity_object(json::Reader& reader) {
  if (auto r = reader.begin_object(); !r) return std::unexpected(r.error());
  std::optional<std::string> secret;
  while (true) {
    auto key = reader.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    if (**key != kSecretMember) {
      if (auto r = reader.skip_value(); !r) return std::unexpected(r.error());
      continue;
    }
    if (secret) {
      return std::unexpected(reader.error(fmt::format("duplicate field `{}`", kSecretMember)));
    }
    auto value = read_secret_string(reader);
    if (!value) return std::unexpected(value.error());
    secret = std::move(*value);
  }
  if (!secret)
    return std::unexpected(reader.error(fmt::format("missing field `{}`", kSecretMember)));
  return IdentityFile{std::move(*secret)};
}

json::JsonResult<IdentityFile> read_identity_array(json::Reader& reader) {
  if (auto r = reader.begin_array(); !r) return std::unexpected(r.error());
  auto more = reader.next_element();
  if (!more) return std::unexpected(more.error());
  if (!*more) {
    return std::unexpected(
        reader.error("invalid length 0, expected struct IdentityFile with 1 element"));
  }
  auto value = read_secret_string(reader);
  if (!value) return std::unexpected(value.error());
  more = reader.next_element();
  if (!more) return std::unexpected(more.error());
  if (*more) return std::unexpected(reader.error("trailing characters"));
  return IdentityFile{std::move(*value)};
}

}  // namespace

SigningIdentity SigningIdentity::from_secret(const std::array<std::uint8_t, 32>& secret) {
  ensure_sodium();
  SigningIdentity identity;
  identity.secret_ = secret;
  crypto_sign_seed_keypair(identity.public_key_.data(), identity.expanded_.data(), secret.data());
  return identity;
}

SigningIdentity::~SigningIdentity() {
  sodium_memzero(secret_.data(), secret_.size());
  sodium_memzero(expanded_.data(), expanded_.size());
}

std::expected<IdentityFile, json::JsonError> parse_identity_json(std::string_view bytes) {
  json::Reader reader(bytes);
  auto kind = reader.peek();
  if (!kind) return std::unexpected(kind.error());
  json::JsonResult<IdentityFile> file;
  if (*kind == json::Kind::Object) {
    file = read_identity_object(reader);
  } else if (*kind == json::Kind::Array) {
    file = read_identity_array(reader);
  } else {
    auto r = describe_wrong_type(reader, "struct IdentityFile");
    return std::unexpected(r.error());
  }
  if (!file) return file;
  if (auto r = reader.finish(); !r) return std::unexpected(r.error());
  return file;
}

Result<SigningIdentity> load_identity(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) {
    return fail(
        std::move(bytes.error()).context(fmt::format("read identity {}", display_path(path))));
  }
  auto file = parse_identity_json(*bytes);
  sodium_memzero(bytes->data(), bytes->size());
  if (!file) return fail(Error("parse identity JSON", {file.error().text()}));
  auto secret = decode_hex(file->secret_key_hex);
  sodium_memzero(file->secret_key_hex.data(), file->secret_key_hex.size());
  if (!secret) return fail(Error("identity secret-key hex", {secret.error().message()}));
  if (secret->size() != 32) return fail("identity secret-key must be 32 bytes");
  std::array<std::uint8_t, 32> seed;
  std::copy(secret->begin(), secret->end(), seed.begin());
  sodium_memzero(secret->data(), secret->size());
  auto identity = SigningIdentity::from_secret(seed);
  sodium_memzero(seed.data(), seed.size());
  return identity;
}

SigningIdentity generate_signing_identity() {
  std::array<std::uint8_t, 32> seed;
  std::size_t filled = 0;
  while (filled < seed.size()) {
    ssize_t n = ::getrandom(seed.data() + filled, seed.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no safe key can be made without the system's randomness
    }
    filled += static_cast<std::size_t>(n);
  }
  auto identity = SigningIdentity::from_secret(seed);
  sodium_memzero(seed.data(), seed.size());
  return identity;
}

std::expected<Signature, PackError> sign_with_identity(const SigningIdentity& identity,
                                                       ByteView message) {
  Signature signature;
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                       identity.expanded_.data());
  return signature;
}

}  // namespace vesk
