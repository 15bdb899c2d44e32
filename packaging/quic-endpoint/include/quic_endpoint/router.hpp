#pragma once

#include <memory>
#include <string>
#include <vector>

#include "quic_endpoint/quic_endpoint.hpp"

namespace vesk::quic {

// Hands the endpoint's incoming connections to the handler registered for the
// application protocol they negotiate. Accepting stops when the router goes.
class Router {
 public:
  explicit Router(std::shared_ptr<QuicEndpoint> endpoint);
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;
  ~Router();

  Router& accept(std::string alpn, std::shared_ptr<ProtocolHandler> handler);

  // Sets the endpoint's protocols to exactly the registered ones; from here on
  // peers can connect.
  void spawn();

 private:
  std::shared_ptr<QuicEndpoint> endpoint_;
  std::vector<Protocol> protocols_;
};

}  // namespace vesk::quic
