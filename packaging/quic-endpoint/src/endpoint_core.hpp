#pragma once

#include <ngtcp2/ngtcp2.h>

#include <array>
#include <cstdint>
#include <deque>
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
#include "peer_key.hpp"
#include "quic_endpoint/endpoint_limits.hpp"
#include "quic_endpoint/stream_handler.hpp"
#include "reply_memory.hpp"
#include "retry_gate.hpp"
#include "server_connection.hpp"
#include "udp_socket.hpp"

namespace vesk::quic {

using Strand = asio::strand<asio::io_context::executor_type>;

// The working part of a QUIC server endpoint: its sockets, its connections, the routing of
// packets to them, their timers, and every decision that weighs one peer against another
// (the caps, who gives way, whose reply memory comes back). A connection only reports what
// happened in it (ConnectionEvents); the core acts on that after each call into it. All of
// it runs on one strand of the endpoint's event loop, so the QUIC state is never touched by
// two threads at once.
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

 private:
  // What the endpoint keeps of each connection: its peer, its counts against the limits,
  // its timer, and its turn at reply memory.
  struct Slot : ReplyMemory::Waiter {
    Slot(EndpointCore& core, const std::shared_ptr<ServerConnection>& connection, PeerKey peer,
         DatagramSink& sink, bool counted);
    void reply_memory_free() override;

    EndpointCore& core;
    std::weak_ptr<ServerConnection> connection;
    PeerKey peer;
    DatagramSink& sink;
    bool counted = false;   // against the peer's cap
    bool complete = false;  // handshake finished
    asio::steady_timer timer;
    ngtcp2_tstamp armed = 0;  // of the pending wait; 0 for none
    bool write_posted = false;
  };
  using Connection = std::shared_ptr<ServerConnection>;

  template <class F>
  void run_on_strand(F&& work);
  void receive_on(UdpSocket& socket);
  void drain(UdpSocket& socket);
  Connection route(DatagramSink& sink, ReceivedPath& path, ByteView datagram);
  Connection open(DatagramSink& sink, ReceivedPath& path, ByteView datagram, const PeerKey& peer,
                  const Admit& admit);
  void act(DatagramSink& sink, ReceivedPath& path, const Verdict& verdict);
  GateLoad load_for(const PeerKey& peer, ngtcp2_tstamp now) const;

  // One call into a connection, then acting on what came of it.
  template <class Step>
  void drive(const Connection& connection, Step&& step);
  void settle(const Connection& connection);
  void remove(const Connection& connection);
  // Counts a connection whose handshake just finished against its peer's cap; false when
  // the peer is over it and the connection must go.
  bool count_handshake(Slot& slot);
  void arm(Slot& slot, ngtcp2_tstamp expiry);
  void post_write(Slot& slot);
  void wait_writable(Slot& slot);

  void schedule_reply_wake();
  // A stream began to wait for reply memory: if it is owed some that others hold, those
  // over their share are made to give it back (EndpointLimits::give_back_after).
  void reply_wait_began();
  // Closes a connection over its network's or address's share of reply memory while some
  // is owed (memory_to_reclaim), and looks again when that is due.
  void reclaim_reply_memory();
  void look_again_at(ngtcp2_tstamp when);
  // The connection that gives its slot to a proven newcomer from `peer` while every slot
  // is taken (slot_to_take); null when none can.
  Connection giving_way_to(const PeerKey& peer, ngtcp2_tstamp now) const;
  // A connection went, however it ended: if it took no data, its claim stays behind for
  // evictable_after (SpentClaim), counting against its network and address, with its
  // clock.
  void leave_claim(const Slot& slot, const ServerConnection& connection);
  // A connection goes on from the latest claim its address left, which it now holds, once
  // that address is proven (by a Retry round trip, or the handshake).
  void take_over_claim(const Slot& slot, ServerConnection& connection);

  asio::io_context& io_;
  Strand strand_;
  std::shared_ptr<EndpointIdentity> identity_;
  std::vector<std::unique_ptr<UdpSocket>> sockets_;
  std::vector<Protocol> protocols_;
  EndpointLimits limits_;
  RetryGate gate_;
  std::array<std::uint8_t, 32> reset_secret_{};
  std::vector<std::uint8_t> send_buffer_;
  ReplyMemory reply_memory_;
  ConnectionContext context_;
  std::unordered_map<std::string, Connection> by_id_;
  std::unordered_map<Connection, Slot> connections_;
  std::unordered_map<std::string, std::size_t> per_address_;
  struct Spent {
    PeerKey peer;
    ConnectionClock::Claim clock;
    ngtcp2_tstamp until = 0;
  };
  // Oldest first; at most one a slot.
  std::deque<Spent> spent_;
  std::size_t half_open_ = 0;
  bool wake_scheduled_ = false;
  asio::steady_timer reclaim_timer_;
  ngtcp2_tstamp reclaim_at_ = 0;  // of the pending wait; 0 for none
  bool reclaim_posted_ = false;
  std::vector<std::uint8_t> receive_buffer_;
  bool closed_ = false;
};

}  // namespace vesk::quic
