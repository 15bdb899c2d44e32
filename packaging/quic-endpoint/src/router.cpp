/*
 * Gathers protocol handlers by ALPN name, hands the whole list to the endpoint in spawn(), and
 * sets an empty list when the router goes.
 */
#include "quic_endpoint/router.hpp"

namespace vesk::quic {

Router::Router(std::shared_ptr<QuicEndpoint> endpoint) : endpoint_(std::move(endpoint)) {}

Router::~Router() {
  endpoint_->set_protocols({});
}

Router& Router::accept(std::string alpn, std::shared_ptr<ProtocolHandler> handler) {
  // Returns itself so that calls chain; the endpoint is given the list only by spawn().
  protocols_.push_back({std::move(alpn), std::move(handler)});
  return *this;
}

void Router::spawn() {
  endpoint_->set_protocols(protocols_);
}

}  // namespace vesk::quic
