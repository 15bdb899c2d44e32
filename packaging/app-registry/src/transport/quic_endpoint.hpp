#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app_registry/socket_addr.hpp"
#include "endpoint_core.hpp"
#include "support/error.hpp"

namespace vesk::quic {

// Where and as whom an endpoint can be reached.
struct EndpointAddress {
  std::array<std::uint8_t, 32> id{};
  std::vector<std::string> relay_urls;  // sorted; this endpoint uses no relay
  std::set<SocketAddr> direct_addresses;
};

// A bound QUIC endpoint. Handles to it are shared; when the last one goes the
// endpoint closes its sockets and drops its connections at once.
class QuicEndpoint {
 public:
  // Binds UDP on every IPv4 and IPv6 interface with one system-chosen port
  // and a fresh key, and starts reading on the runtime's threads.
  static Result<std::shared_ptr<QuicEndpoint>> bind(asio::io_context& io);

  QuicEndpoint(std::shared_ptr<EndpointCore> core, EndpointAddress address);
  QuicEndpoint(const QuicEndpoint&) = delete;
  QuicEndpoint& operator=(const QuicEndpoint&) = delete;
  ~QuicEndpoint();

  // The address as read right after binding.
  const EndpointAddress& current_address() const { return address_; }

  // The protocols new connections may negotiate; none refuses every new connection.
  void set_protocols(std::vector<Protocol> protocols);

 private:
  std::shared_ptr<EndpointCore> core_;
  EndpointAddress address_;
};

}  // namespace vesk::quic
