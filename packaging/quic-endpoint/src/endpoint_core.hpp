#pragma once

#include <ngtcp2/ngtcp2.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include "connection_id.hpp"
#include "datagram_sink.hpp"
#include "endpoint_identity.hpp"
#include "quic_endpoint/endpoint_limits.hpp"
#include "quic_endpoint/stream_handler.hpp"
#include "reply_memory.hpp"
#include "retry_gate.hpp"
#include "udp_socket.hpp"

namespace vesk::quic {

class ServerConnection;

using Strand = asio::strand<asio::io_context::executor_type>;

// The working part of a QUIC server endpoint: its sockets, its connections
// and the routing of packets to them. All of it runs on one strand of the
// endpoint's event loop, so the QUIC state is never touched by two threads at once.
class EndpointCore : public std::enable_shared_from_this<EndpointCore> {
 public:
  EndpointCore(asio::io_context& io, std::shared_ptr<EndpointIdentity> identity,
               std::vector<std::unique_ptr<UdpSocket>> sockets, EndpointLimits limits = {});

  // Starts reading the sockets.
  void start();
  // Sends every connection a CONNECTION_CLOSE, then closes the sockets and
  // drops the connections; callable from any thread.
  void shutdown();
  // Sets the protocols new connections may choose; callable from any thread.
  void set_protocols(std::vector<Protocol> protocols);

  // The packet path: one datagram that came in through `sink` on `path`. The
  // connection it reached writes what it has before this returns. On the strand.
  void receive(DatagramSink& sink, ReceivedPath& path, ByteView datagram);

  // For the connections, on the strand.
  Strand& strand() { return strand_; }
  asio::io_context& io() { return io_; }
  const EndpointIdentity& identity() const { return *identity_; }
  const std::vector<Protocol>& protocols() const { return protocols_; }
  const EndpointLimits& limits() const { return limits_; }
  const std::array<std::uint8_t, 32>& reset_secret() const { return reset_secret_; }
  // The buffer every connection writes its packets into before sending them. One serves
  // them all, since they write one at a time on the strand and send before they return;
  // one each cost about 90 KiB a connection.
  std::vector<std::uint8_t>& send_buffer() { return send_buffer_; }
  void register_id(const std::string& id, const std::shared_ptr<ServerConnection>& connection);
  void unregister_id(const std::string& id);
  void remove(const std::shared_ptr<ServerConnection>& connection);
  void wait_writable(DatagramSink& sink, std::shared_ptr<ServerConnection> connection);
  // Counts a connection whose handshake just finished against its peer's
  // cap; false when the peer is over it and the connection must go.
  bool handshake_completed(const std::shared_ptr<ServerConnection>& connection);

  // The memory the streams' handlers hold for replies: how much a stream of `connection`,
  // which holds `held` bytes, may read for a peer that grants `credit`
  // (ReplyMemory::room). While connections wait for memory, what comes back goes to
  // them first, in turn: the others get none meanwhile.
  std::uint64_t reply_room(const ServerConnection& connection, std::size_t held,
                           std::uint64_t credit) const;
  // A connection's holding went from `from` bytes to `to`.
  void reply_memory_moved(std::size_t from, std::size_t to);
  // The connection holds no reply memory and has a stream that waits for some: it writes
  // again in its turn once some is free. (One that holds some writes again when its peer
  // acknowledges what it holds.)
  void wait_for_reply_room(const std::shared_ptr<ServerConnection>& connection);

 private:
  // What the endpoint keeps of each connection for its limits.
  struct Slot {
    std::string peer;
    bool counted = false;   // against the peer's cap
    bool complete = false;  // handshake finished
  };

  template <class F>
  void run_on_strand(F&& work);
  void receive_on(UdpSocket& socket);
  void drain(UdpSocket& socket);
  std::shared_ptr<ServerConnection> route(DatagramSink& sink, ReceivedPath& path,
                                          ByteView datagram);
  std::shared_ptr<ServerConnection> open(DatagramSink& sink, ReceivedPath& path, ByteView datagram,
                                         const std::string& peer, const Admit& admit);
  void act(DatagramSink& sink, ReceivedPath& path, const Verdict& verdict);
  GateLoad load_for(const std::string& peer, ngtcp2_tstamp now) const;
  void schedule_reply_wake();
  void wake_reply_waiters();
  // The connection that has moved nothing the longest, when it has moved nothing for
  // EndpointLimits::evictable_after; null when there is none.
  std::shared_ptr<ServerConnection> quietest(ngtcp2_tstamp now) const;

  asio::io_context& io_;
  Strand strand_;
  std::shared_ptr<EndpointIdentity> identity_;
  std::vector<std::unique_ptr<UdpSocket>> sockets_;
  std::vector<Protocol> protocols_;
  EndpointLimits limits_;
  RetryGate gate_;
  std::array<std::uint8_t, 32> reset_secret_{};
  std::unordered_map<std::string, std::shared_ptr<ServerConnection>> by_id_;
  std::unordered_map<std::shared_ptr<ServerConnection>, Slot> connections_;
  std::unordered_map<std::string, std::size_t> per_peer_;
  std::size_t half_open_ = 0;
  ReplyMemory reply_memory_;
  std::deque<std::shared_ptr<ServerConnection>> reply_waiters_;
  const ServerConnection* waking_ = nullptr;  // the waiter whose turn it is
  bool wake_scheduled_ = false;
  std::vector<std::uint8_t> receive_buffer_;
  std::vector<std::uint8_t> send_buffer_;
  bool closed_ = false;
};

// ngtcp2's clock: nanoseconds of the steady clock.
inline ngtcp2_tstamp quic_now() {
  return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// A time limit in ngtcp2's unit, nanoseconds.
inline ngtcp2_duration quic_duration(std::chrono::nanoseconds duration) {
  return static_cast<ngtcp2_duration>(duration.count());
}

}  // namespace vesk::quic
