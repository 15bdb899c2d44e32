/*
 * Builds signing identities from a 32-byte secret or from a newly generated Ed25519 key, and signs
 * messages through the identity's key, reporting errors as PackError.
 */
#include "package_format/model/signing_identity.hpp"

namespace vesk {

SigningIdentity SigningIdentity::from_secret(const std::array<std::uint8_t, 32>& secret) {
  return SigningIdentity(Ed25519Key(secret));
}

SigningIdentity generate_signing_identity() {
  return SigningIdentity(Ed25519Key::generate());
}

std::expected<Signature, PackError> sign_with_identity(const SigningIdentity& identity,
                                                       ByteView message) {
  return identity.key().sign(message);
}

}  // namespace vesk
