#pragma once

#include <ngtcp2/ngtcp2.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include "endpoint_identity.hpp"
#include "stream_handler.hpp"
#include "udp_socket.hpp"

namespace vesk::quic {

class ServerConnection;

// What one endpoint allows its peers.
struct EndpointLimits {
  std::size_t max_connections = 128;
  std::uint64_t max_streams_per_connection = 16;
  // A request is one hash; this leaves room and no more.
  std::uint64_t max_request_bytes = 64;
  std::chrono::seconds idle_timeout{30};
  std::chrono::seconds handshake_timeout{10};
};

// An application protocol the endpoint accepts, by its ALPN identifier.
struct Protocol {
  std::string alpn;
  std::shared_ptr<ProtocolHandler> handler;
};

using Strand = asio::strand<asio::io_context::executor_type>;

// The length of the connection ids the endpoint hands out.
inline constexpr std::size_t kConnectionIdLength = 18;

// The working part of a QUIC server endpoint: its sockets, its connections
// and the routing of packets to them. All of it runs on one strand of the
// runtime, so the QUIC state is never touched by two threads at once.
class EndpointCore : public std::enable_shared_from_this<EndpointCore> {
 public:
  EndpointCore(asio::io_context& io, std::shared_ptr<EndpointIdentity> identity,
               std::vector<std::unique_ptr<UdpSocket>> sockets);

  // Starts reading the sockets.
  void start();
  // Closes the sockets and drops every connection; callable from any thread.
  void shutdown();
  // Sets the protocols new connections may choose; callable from any thread.
  void set_protocols(std::vector<Protocol> protocols);

  // For the connections, on the strand.
  Strand& strand() { return strand_; }
  asio::io_context& io() { return io_; }
  const EndpointIdentity& identity() const { return *identity_; }
  const std::vector<Protocol>& protocols() const { return protocols_; }
  const EndpointLimits& limits() const { return limits_; }
  const std::array<std::uint8_t, 32>& reset_secret() const { return reset_secret_; }
  void register_id(const std::string& id, const std::shared_ptr<ServerConnection>& connection);
  void unregister_id(const std::string& id);
  void remove(const std::shared_ptr<ServerConnection>& connection);
  void wait_writable(UdpSocket& socket, std::shared_ptr<ServerConnection> connection);

 private:
  template <class F>
  void run_on_strand(F&& work);
  void receive_on(UdpSocket& socket);
  void drain(UdpSocket& socket);
  std::shared_ptr<ServerConnection> route(UdpSocket& socket, ReceivedPath& path, ByteView packet);

  asio::io_context& io_;
  Strand strand_;
  std::shared_ptr<EndpointIdentity> identity_;
  std::vector<std::unique_ptr<UdpSocket>> sockets_;
  std::vector<Protocol> protocols_;
  EndpointLimits limits_;
  std::array<std::uint8_t, 32> reset_secret_{};
  std::unordered_map<std::string, std::shared_ptr<ServerConnection>> by_id_;
  std::unordered_set<std::shared_ptr<ServerConnection>> connections_;
  std::vector<std::uint8_t> receive_buffer_;
  bool closed_ = false;
};

// ngtcp2's clock: nanoseconds of the steady clock.
inline ngtcp2_tstamp quic_now() {
  return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

inline std::string cid_key(const std::uint8_t* data, std::size_t length) {
  return std::string(reinterpret_cast<const char*>(data), length);
}

}  // namespace vesk::quic
