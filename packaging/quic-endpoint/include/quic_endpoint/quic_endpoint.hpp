#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "quic_endpoint/endpoint_limits.hpp"
#include "quic_endpoint/socket_addr.hpp"
#include "quic_endpoint/stream_handler.hpp"
#include "support/core/error.hpp"

namespace vesk::quic {

class EndpointCore;
class EventLoop;

// Where and as whom an endpoint can be reached.
struct EndpointAddress {
  std::array<std::uint8_t, 32> id{};
  std::vector<std::string> relay_urls;  // sorted; this endpoint uses no relay
  std::set<SocketAddr> direct_addresses;
};

// The thread an endpoint serves on: its event loop, running but serving nothing yet.
// It is started before the endpoint is bound, so that a program learns it cannot have
// the thread before it has done anything it would then have to undo. The endpoint bound
// on it owns it, and ends it when the endpoint goes.
class EndpointThread {
 public:
  // The error is the system's reason the thread could not be started.
  static Result<EndpointThread> start();

  EndpointThread(EndpointThread&&) noexcept;
  EndpointThread& operator=(EndpointThread&&) noexcept;
  ~EndpointThread();

 private:
  friend class QuicEndpoint;
  explicit EndpointThread(std::shared_ptr<EventLoop> loop);
  std::shared_ptr<EventLoop> loop_;
};

// A bound QUIC endpoint. Handles to it are shared; when the last one goes the
// endpoint sends every connection a CONNECTION_CLOSE with
// kEndpointShutdownCode, then closes its sockets and ends its thread.
class QuicEndpoint {
 public:
  // Binds UDP on every IPv4 and IPv6 interface with one system-chosen port
  // and a fresh key, and serves on `thread`.
  static Result<std::shared_ptr<QuicEndpoint>> bind(EndpointThread thread,
                                                    const EndpointLimits& limits = {});

  // Made by `bind`, from the endpoint's loop and core.
  QuicEndpoint(std::shared_ptr<EventLoop> loop, std::shared_ptr<EndpointCore> core,
               EndpointAddress address);
  QuicEndpoint(const QuicEndpoint&) = delete;
  QuicEndpoint& operator=(const QuicEndpoint&) = delete;
  ~QuicEndpoint();

  // The address as read right after binding.
  const EndpointAddress& current_address() const { return address_; }

  // The protocols new connections may negotiate; none refuses every new connection.
  void set_protocols(std::vector<Protocol> protocols);

 private:
  std::shared_ptr<EventLoop> loop_;
  std::shared_ptr<EndpointCore> core_;
  EndpointAddress address_;
};

}  // namespace vesk::quic
