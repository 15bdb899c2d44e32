#include "quic_endpoint/quic_endpoint.hpp"

#include <sys/socket.h>

#include "endpoint_core.hpp"
#include "event_loop.hpp"
#include "interface_addresses.hpp"

namespace vesk::quic {
namespace {

// Attempts at finding a port that is free for both families.
constexpr int kPortAttempts = 16;

// An IPv6 socket when the system has IPv6, and an IPv4 one on the same port.
Result<std::vector<std::unique_ptr<UdpSocket>>> bind_sockets(asio::io_context& io) {
  Error last;
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    auto v6 = UdpSocket::bind(io, AF_INET6, 0);
    auto v4 = UdpSocket::bind(io, AF_INET, v6 ? (*v6)->port() : 0);
    if (v4) {
      std::vector<std::unique_ptr<UdpSocket>> sockets;
      sockets.push_back(std::move(*v4));
      if (v6) sockets.push_back(std::move(*v6));
      return sockets;
    }
    last = v4.error();
    if (!v6) break;  // IPv4 alone on a port of its own choice failed
  }
  return std::unexpected(last);
}

}  // namespace

EndpointThread::EndpointThread(std::shared_ptr<EventLoop> loop) : loop_(std::move(loop)) {}
EndpointThread::EndpointThread(EndpointThread&&) noexcept = default;
EndpointThread& EndpointThread::operator=(EndpointThread&&) noexcept = default;
EndpointThread::~EndpointThread() = default;

Result<EndpointThread> EndpointThread::start() {
  try {
    auto loop = std::make_shared<EventLoop>();
    loop->start();
    return EndpointThread(std::move(loop));
  } catch (const std::system_error& error) {
    return fail(os_error(error.code().value()));
  }
}

Result<std::shared_ptr<QuicEndpoint>> QuicEndpoint::bind(EndpointThread thread,
                                                         const EndpointLimits& limits) {
  auto identity = EndpointIdentity::generate();
  if (!identity) return std::unexpected(identity.error());
  std::shared_ptr<EventLoop> loop = std::move(thread.loop_);
  auto sockets = bind_sockets(loop->io());
  if (!sockets) return std::unexpected(sockets.error());
  EndpointAddress address;
  address.id = (*identity)->id();
  bool ipv6 = sockets->size() > 1;
  address.direct_addresses = interface_addresses(sockets->front()->port(), true, ipv6);
  auto core =
      std::make_shared<EndpointCore>(loop->io(), std::move(*identity), std::move(*sockets), limits);
  core->start();
  return std::make_shared<QuicEndpoint>(std::move(loop), std::move(core), std::move(address));
}

QuicEndpoint::QuicEndpoint(std::shared_ptr<EventLoop> loop, std::shared_ptr<EndpointCore> core,
                           EndpointAddress address)
    : loop_(std::move(loop)), core_(std::move(core)), address_(std::move(address)) {}

QuicEndpoint::~QuicEndpoint() {
  core_->shutdown();
  loop_->stop();
  // The connections and sockets go before the loop they were made on.
  core_.reset();
}

void QuicEndpoint::set_protocols(std::vector<Protocol> protocols) {
  core_->set_protocols(std::move(protocols));
}

}  // namespace vesk::quic
