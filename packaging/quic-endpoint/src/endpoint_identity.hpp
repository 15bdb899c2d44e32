#pragma once

#include <gnutls/gnutls.h>

#include <array>
#include <cstdint>
#include <memory>

#include "support/core/error.hpp"

namespace vesk::quic {

// A fresh Ed25519 key for one run of the endpoint and a self-signed TLS
// certificate for it. The public key is the endpoint id: a client that checks
// the certificate's key against the id it was given knows whom it talks to,
// because TLS makes the server prove it holds the private key.
class EndpointIdentity {
 public:
  static Result<std::shared_ptr<EndpointIdentity>> generate();

  EndpointIdentity(std::array<std::uint8_t, 32> id, gnutls_certificate_credentials_t credentials);
  EndpointIdentity(const EndpointIdentity&) = delete;
  EndpointIdentity& operator=(const EndpointIdentity&) = delete;
  ~EndpointIdentity();

  const std::array<std::uint8_t, 32>& id() const { return id_; }
  gnutls_certificate_credentials_t credentials() const { return credentials_; }

 private:
  std::array<std::uint8_t, 32> id_;
  gnutls_certificate_credentials_t credentials_;
};

}  // namespace vesk::quic
