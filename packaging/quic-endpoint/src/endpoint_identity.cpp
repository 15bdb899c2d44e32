/*
 * Makes a fresh Ed25519 key and a self-signed X.509 certificate for it on each generate(), and
 * wraps them in GnuTLS certificate credentials owned by an EndpointIdentity. generate() starts
 * libsodium, import_key draws the key, build_certificate fills and signs the certificate, and
 * CertificateParts frees the key and certificate objects on every return path. The identity's id
 * is the raw 32-byte public key, and its destructor frees the credentials.
 */
#include "endpoint_identity.hpp"

#include <gnutls/x509.h>
#include <sodium.h>

#include <ctime>
#include <string>

namespace vesk::quic {
namespace {

constexpr const char* kSubject = "CN=vesk blob endpoint";
// The certificate lives for one run; its validity is not what clients check.
constexpr std::time_t kValidBefore = 24 * 3600;
constexpr std::time_t kValidAfter = 10 * 365 * 24 * 3600;

// Each GnuTLS failure becomes an Error naming the step, followed by the library's text for its
// negative code.
std::unexpected<Error> tls_failure(const char* what, int code) {
  return fail(std::string("endpoint certificate: ") + what + ": " + gnutls_strerror(code));
}

// Owns the GnuTLS objects made on the way to the credentials.
struct CertificateParts {
  gnutls_x509_privkey_t key = nullptr;
  gnutls_x509_crt_t crt = nullptr;
  ~CertificateParts() {
    if (crt) gnutls_x509_crt_deinit(crt);
    if (key) gnutls_x509_privkey_deinit(key);
  }
};

// The public key is derived from a random seed; the expanded secret key is only a by-product and
// is wiped at once. GnuTLS takes the seed as the private part and the public key as x. Wiping the
// seed is the caller's task.
Result<void> import_key(CertificateParts& parts, std::array<std::uint8_t, 32>& seed,
                        std::array<std::uint8_t, 32>& public_key) {
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> expanded{};
  randombytes_buf(seed.data(), seed.size());
  crypto_sign_seed_keypair(public_key.data(), expanded.data(), seed.data());
  sodium_memzero(expanded.data(), expanded.size());
  if (int rv = gnutls_x509_privkey_init(&parts.key); rv < 0) return tls_failure("key", rv);
  gnutls_datum_t x{public_key.data(), static_cast<unsigned>(public_key.size())};
  gnutls_datum_t k{seed.data(), static_cast<unsigned>(seed.size())};
  int rv = gnutls_x509_privkey_import_ecc_raw(parts.key, GNUTLS_ECC_CURVE_ED25519, &x, nullptr, &k);
  if (rv < 0) return tls_failure("import key", rv);
  return {};
}

Result<void> build_certificate(CertificateParts& parts) {
  if (int rv = gnutls_x509_crt_init(&parts.crt); rv < 0) return tls_failure("certificate", rv);
  std::array<unsigned char, 16> serial{};
  randombytes_buf(serial.data(), serial.size());
  // Clearing the top bit keeps the DER-encoded serial integer from reading as negative.
  serial[0] &= 0x7f;  // a positive number
  std::time_t now = std::time(nullptr);
  const char* error_at = nullptr;
  // Each setter runs only while the one before it succeeded, so the first failure skips the rest
  // and yields a single "build" error.
  int rv = gnutls_x509_crt_set_version(parts.crt, 3);
  if (rv >= 0) rv = gnutls_x509_crt_set_serial(parts.crt, serial.data(), serial.size());
  // The certificate is valid from 24 hours before now until ten years after now.
  if (rv >= 0) rv = gnutls_x509_crt_set_activation_time(parts.crt, now - kValidBefore);
  if (rv >= 0) rv = gnutls_x509_crt_set_expiration_time(parts.crt, now + kValidAfter);
  if (rv >= 0) rv = gnutls_x509_crt_set_dn(parts.crt, kSubject, &error_at);
  if (rv >= 0) rv = gnutls_x509_crt_set_issuer_dn(parts.crt, kSubject, &error_at);
  if (rv >= 0) rv = gnutls_x509_crt_set_key(parts.crt, parts.key);
  // Subject and issuer are the same name, and the certificate is signed with its own key, so it is
  // self-signed.
  if (rv >= 0) rv = gnutls_x509_crt_sign2(parts.crt, parts.crt, parts.key, GNUTLS_DIG_SHA512, 0);
  if (rv < 0) return tls_failure("build", rv);
  return {};
}

}  // namespace

Result<std::shared_ptr<EndpointIdentity>> EndpointIdentity::generate() {
  if (sodium_init() < 0) return fail("endpoint certificate: the crypto library did not start");
  CertificateParts parts;
  std::array<std::uint8_t, 32> seed{};
  std::array<std::uint8_t, 32> id{};
  auto imported = import_key(parts, seed, id);
  // The seed is wiped before the result is checked, so it is cleared on failure too.
  sodium_memzero(seed.data(), seed.size());
  if (!imported) return std::unexpected(imported.error());
  if (auto built = build_certificate(parts); !built) return std::unexpected(built.error());
  gnutls_certificate_credentials_t credentials = nullptr;
  if (int rv = gnutls_certificate_allocate_credentials(&credentials); rv < 0) {
    return tls_failure("credentials", rv);
  }
  if (int rv = gnutls_certificate_set_x509_key(credentials, &parts.crt, 1, parts.key); rv < 0) {
    // Nothing owns these credentials yet, so they are freed here.
    gnutls_certificate_free_credentials(credentials);
    return tls_failure("credentials", rv);
  }
  return std::make_shared<EndpointIdentity>(id, credentials);
}

EndpointIdentity::EndpointIdentity(std::array<std::uint8_t, 32> id,
                                   gnutls_certificate_credentials_t credentials)
    : id_(id), credentials_(credentials) {}

EndpointIdentity::~EndpointIdentity() {
  gnutls_certificate_free_credentials(credentials_);
}

}  // namespace vesk::quic
