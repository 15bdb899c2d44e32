/*
 * Implements the key subcommands. generate creates a signing key, writes it to an identity file
 * and prints the file path and public key; pubkey loads an identity file and prints its public key
 * in hex.
 */
#include "runtime_bundle/commands/key_commands.hpp"

#include "runtime_bundle/keys/identity_file.hpp"
#include "support/core/utf8.hpp"

namespace vesk {

Result<void> generate_identity(const std::filesystem::path& path, Writer& out) {
  SigningKey key = generate_signing_key();
  // Nothing is printed unless the file was written.
  if (auto r = write_identity_file(path.native(), key); !r) return r;
  out.print("wrote identity to {}\n", lossy_utf8(path.native()));
  out.print("public-key: ed25519:{}\n", key.public_hex());
  return {};
}

std::expected<void, BundleError> print_public_key(const std::filesystem::path& path, Writer& out) {
  auto key = load_signing_identity(path.native());
  if (!key) return std::unexpected(key.error());
  out.line(key->public_hex());
  return {};
}

}  // namespace vesk
