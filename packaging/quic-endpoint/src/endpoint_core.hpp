#pragma once

#include <ngtcp2/ngtcp2.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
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

  // The memory the streams' handlers hold for replies, shared by peer address.
  ReplyMemory& reply_memory() { return reply_memory_; }
  // A stream began to wait for reply memory: if its address is owed some that others
  // hold, those over their share are made to give it back (EndpointLimits::give_back_after).
  void reply_wait_began();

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
  // The connection that gives its slot to a proven newcomer from `peer` while every slot
  // is taken (slot_to_take); null when none can.
  std::shared_ptr<ServerConnection> giving_way_to(const std::string& peer, ngtcp2_tstamp now) const;
  // Closes a connection over its address's share of reply memory while some is owed
  // (memory_to_reclaim), and looks again when that is due.
  void reclaim_reply_memory();
  void look_again_at(ngtcp2_tstamp when);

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
  bool wake_scheduled_ = false;
  asio::steady_timer reclaim_timer_;
  ngtcp2_tstamp reclaim_at_ = 0;  // of the pending wait; 0 for none
  bool reclaim_posted_ = false;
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
