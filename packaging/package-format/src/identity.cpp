/*
 * Makes, loads and uses Ed25519 signing identities through libsodium. A 32-byte seed, taken from
 * system randomness or from the hex member of a JSON identity file, is expanded into the public
 * key and the expanded secret key, and messages are signed detached with the expanded key. Every
 * intermediate copy of secret material is wiped with `sodium_memzero` once it is no longer needed:
 * the file bytes, the hex text, the decoded bytes and the seed. The destructor wipes the seed and
 * the expanded key.
 */
#include "package_format/identity.hpp"

#include <sodium.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "support/file_io.hpp"
#include "support/hex.hpp"
#include "support/json_secret_record.hpp"

namespace vesk {
namespace {

constexpr std::string_view kSecretMember = "secret_key_hex";

void ensure_sodium() {
  // Runs before every key derivation; libsodium lets `sodium_init` be called repeatedly. A
  // negative result means the library cannot be used, so the process stops.
  if (sodium_init() < 0) std::abort();
}

}  // namespace

SigningIdentity SigningIdentity::from_secret(const std::array<std::uint8_t, 32>& secret) {
  ensure_sodium();
  SigningIdentity identity;
  identity.secret_ = secret;
  // The derivation is deterministic: one seed always yields the same key pair.
  crypto_sign_seed_keypair(identity.public_key_.data(), identity.expanded_.data(), secret.data());
  return identity;
}

SigningIdentity::~SigningIdentity() {
  sodium_memzero(secret_.data(), secret_.size());
  sodium_memzero(expanded_.data(), expanded_.size());
}

std::expected<IdentityFile, json::JsonError> parse_identity_json(std::string_view bytes) {
  auto secret = json::read_secret_record(bytes, kSecretMember, "IdentityFile");
  if (!secret) return std::unexpected(secret.error());
  return IdentityFile{std::move(*secret)};
}

Result<SigningIdentity> load_identity(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) {
    return fail(
        std::move(bytes.error()).context(fmt::format("read identity {}", display_path(path))));
  }
  auto file = parse_identity_json(*bytes);
  // The file bytes are wiped whether or not parsing succeeded, before any error return.
  sodium_memzero(bytes->data(), bytes->size());
  if (!file) return fail(Error("parse identity JSON", {file.error().text()}));
  auto secret = decode_hex(file->secret_key_hex);
  sodium_memzero(file->secret_key_hex.data(), file->secret_key_hex.size());
  if (!secret) return fail(Error("identity secret-key hex", {secret.error().message()}));
  // For example, 64 hex digits decode to 32 bytes; any other count is refused before a seed is
  // formed.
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
    // `getrandom` may fill fewer bytes than asked, so the loop continues from `filled`; an
    // interrupted call is retried.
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
  // The length output is not wanted, so nullptr is passed for it.
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                       identity.expanded_.data());
  return signature;
}

}  // namespace vesk
