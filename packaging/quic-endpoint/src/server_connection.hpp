#pragma once

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "connection_clock.hpp"
#include "connection_id.hpp"
#include "datagram_sink.hpp"
#include "endpoint_identity.hpp"
#include "quic_endpoint/endpoint_limits.hpp"
#include "quic_endpoint/stream_handler.hpp"
#include "reply_memory.hpp"
#include "retry_gate.hpp"
#include "stream_deadlines.hpp"
#include "udp_socket.hpp"

namespace vesk::quic {

// What every connection of one endpoint works with. It lives as long as the endpoint.
struct ConnectionContext {
  const EndpointLimits& limits;
  const EndpointIdentity& identity;
  // The protocols the endpoint serves now (none once it stops accepting).
  const std::vector<Protocol>& protocols;
  const std::array<std::uint8_t, 32>& reset_secret;
  // Where every connection writes its packets before sending them. One serves them all,
  // since they write one at a time and send before they return; one each cost about
  // 90 KiB a connection.
  std::vector<std::uint8_t>& send_buffer;
  ReplyMemory& reply_memory;
};

// What happened in a connection during the calls into it since the events were last
// taken, for the endpoint to act on: the connection reports, the endpoint decides.
struct ConnectionEvents {
  std::vector<std::string> ids_issued;
  std::vector<std::string> ids_retired;
  // Its handshake finished: the endpoint counts it against its peer's cap, and refuses
  // it when the peer is over.
  bool handshake_completed = false;
  // The socket took no more: write() again once it is writable.
  bool blocked = false;
  // A whole burst went out: write() again once others have had their turn.
  bool burst_sent = false;
  // A stream began to wait for reply memory.
  bool began_waiting = false;
  // The connection is over and keeps nothing: the endpoint drops it.
  bool closed = false;

  bool empty() const {
    return ids_issued.empty() && ids_retired.empty() && !handshake_completed && !blocked &&
           !burst_sent && !began_waiting && !closed;
  }
};

// One QUIC connection accepted by the endpoint: the ngtcp2 state, its TLS session and the
// streams the peer opened. It calls nothing of the endpoint's: every call into it leaves
// what came of it in take_events(), and the endpoint keeps its timer, routes its packets
// and decides who gives way. Everything runs on the endpoint's strand.
class ServerConnection {
 public:
  // A connection for the client Initial that `admit` describes, or null when it cannot be
  // set up.
  static std::shared_ptr<ServerConnection> accept(const ConnectionContext& context,
                                                  DatagramSink& sink, ReceivedPath& path,
                                                  const Admit& admit);

  ServerConnection(const ConnectionContext& context, DatagramSink& sink);
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;
  ~ServerConnection();

  // Its place in the endpoint's reply memory, before any packet is read.
  void take_place(std::unique_ptr<ReplyMemory::Connection> place) { memory_ = std::move(place); }

  void read_packet(ReceivedPath& path, ByteView packet);
  // Sends what the connection has ready, as far as congestion and pacing allow.
  void write();
  // When the connection is next due (expiry()): acts on the time limits and the library's
  // timers, then writes.
  void on_expiry();
  // When on_expiry() is next due, on the QUIC clock; kNever when nothing is.
  ngtcp2_tstamp expiry() const;
  // Ends the connection in its handshake: its peer's address holds all it may.
  void refuse();
  // Closes the connection with application error `code` (kSlotTakenCode, say).
  void close_for(std::uint64_t code);
  // Tells the peer that the endpoint is going (kEndpointShutdownCode), then stops.
  void close_for_shutdown();
  // Ends all work without a word to the peer.
  void stop();

  ConnectionEvents take_events() { return std::exchange(events_, {}); }
  const std::vector<std::string>& ids() const { return ids_; }

  // For the endpoint's choices of who gives way (give_way.hpp): when its peer last took
  // data, and from when it counts as quiet (ConnectionClock).
  ngtcp2_tstamp moved_at() const { return clock_.moved_at(); }
  ngtcp2_tstamp quiet_at() const { return clock_.quiet_at(); }
  // The claim it leaves when it goes, if it took no data (ConnectionClock::claim), and one
  // left by a connection of its address, to go on from.
  std::optional<ConnectionClock::Claim> claim(ngtcp2_tstamp now) const;
  void take_over(const ConnectionClock::Claim& claim) { clock_.take_over(claim); }
  // Its place in the reply memory, and when its peer last took data (or it began to hold
  // memory, if later).
  const ReplyMemory::Connection* reply_place() const { return memory_.get(); }
  ngtcp2_tstamp acked_at() const { return acked_at_; }

 private:
  struct Stream {
    // What the handler holds, given back when the stream goes, however it ends.
    ReplyMemory::Stream memory;
    std::unique_ptr<StreamHandler> handler;
    ngtcp2_tstamp opened = 0;
    // When the reply last moved: its start (the request whole, or the first bytes
    // offered), then each acknowledgement of new bytes, put forward by the time it waited
    // for memory owed to it; 0 before it starts.
    ngtcp2_tstamp moved = 0;
    // When its wait for memory owed to it began; 0 when it waits for none.
    ngtcp2_tstamp owed_since = 0;
    std::uint64_t sent = 0;    // bytes that went into packets
    std::uint64_t acked = 0;   // every byte before it acknowledged
    std::uint64_t unsent = 0;  // offered by the handler, not yet taken into a packet
    bool request_done = false;
    bool blocked = false;
    bool fin_sent = false;
    // The reply went out to its end (its FIN sent after its last byte).
    bool whole = false;
    // The endpoint reset the stream: nothing more is sent or read, and no limit runs.
    bool ended = false;
  };
  // Where the stream's reply data begins (kNoData while its reply carries none).
  static std::uint64_t data_from(const Stream& stream) {
    return stream.handler ? stream.handler->data_begins() : kNoData;
  }
  struct Sendable {
    std::int64_t id = -1;
    Stream* stream = nullptr;
    Outgoing out;
  };

  bool init(ReceivedPath& path, const Admit& admit);
  bool init_tls();
  void add_id(const ngtcp2_cid& cid);
  void drop_id(const ngtcp2_cid& cid);
  // The peer closed the connection: what it had whole counts as taken.
  void note_peer_close();
  void close_with(int liberr);
  void close_with(const ngtcp2_connection_close_error& error);
  // Writes a CONNECTION_CLOSE into tx_ and its path into close_path_; returns its size, or 0
  // when none was written.
  std::size_t write_close(const ngtcp2_connection_close_error& error);
  std::size_t write_initial_close(const ngtcp2_connection_close_error& error);
  void finish();
  bool flush_stalled();
  // As many packets as the send quantum allows, in batches for the socket.
  void write_packets(ngtcp2_tstamp now);
  ngtcp2_ssize write_packet(ngtcp2_path& path, std::uint8_t* dest, ngtcp2_tstamp now);
  bool send_batch(const ngtcp2_path& path, ByteView data, std::size_t segment_size);
  Sendable next_sendable(ngtcp2_tstamp now);
  // The peer's credit left for the stream, and for the connection, beyond what the
  // handlers have offered and the library has not yet taken.
  std::uint64_t credit_for(std::int64_t id, const Stream& stream) const;
  // Counts the handler's memory anew.
  void count_held(Stream& stream);
  // Whether the stream waits for reply memory now.
  void note_wait(Stream& stream, bool waits);
  // Which waits are owed memory, as the shares stand now: those clocks stop, the others
  // run, and a wait that ended leaves its time out of them.
  void settle_waits(ngtcp2_tstamp now);
  // Resets both sides of the stream with `code`. The handler stays until the stream
  // closes: the library may send again, until then, bytes it had taken from it.
  void end_stream(std::int64_t id, Stream& stream, std::uint64_t code);
  // The time limits of EndpointLimits: the next one due, and acting on those past.
  StreamClock clock_of(const Stream& stream) const;
  ngtcp2_tstamp idle_deadline() const;
  ngtcp2_tstamp next_deadline() const;
  // False when the connection was closed.
  bool enforce_limits(ngtcp2_tstamp now);
  ProtocolHandler* protocol();
  // The ClientHello has been read but brought no transport parameters.
  bool lacks_version();

  // ngtcp2 callbacks.
  static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref);
  static int on_handshake_completed(ngtcp2_conn*, void* self);
  static int on_stream_open(ngtcp2_conn*, std::int64_t id, void* self);
  static int on_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t,
                            const std::uint8_t* data, std::size_t length, void* self, void*);
  static int on_acked(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t length,
                      void* self, void*);
  static int on_stream_close(ngtcp2_conn*, std::uint32_t, std::int64_t id, std::uint64_t,
                             void* self, void*);
  static int on_extend_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t, void* self, void*);
  static void on_rand(std::uint8_t* dest, std::size_t length, const ngtcp2_rand_ctx*);
  static int on_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token,
                                  std::size_t length, void* self);
  static int on_remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid, void* self);

  ConnectionContext context_;
  DatagramSink& sink_;
  ngtcp2_conn* conn_ = nullptr;
  gnutls_session_t session_ = nullptr;
  ngtcp2_crypto_conn_ref conn_ref_{};
  // Shared, so that a handler the endpoint stops accepting for stays while this
  // connection, which negotiated it, still reads packets; before the streams it opened,
  // which go first.
  std::shared_ptr<ProtocolHandler> protocol_;
  // The connection's place in the reply memory; before the streams, which go first.
  std::unique_ptr<ReplyMemory::Connection> memory_;
  std::map<std::int64_t, Stream> streams_;
  std::int64_t last_served_ = -1;
  ConnectionClock clock_;
  ngtcp2_tstamp acked_at_ = 0;
  std::vector<std::string> ids_;
  ConnectionEvents events_;
  // Where packets are written before they are sent: the endpoint's one buffer.
  std::vector<std::uint8_t>& tx_;
  ngtcp2_path_storage close_path_{};
  // The ids of the client Initial that opened the connection, for a close written before
  // the version is known (see write_initial_close).
  ngtcp2_cid client_scid_{};
  ngtcp2_cid client_dcid_{};
  // A batch the socket could not take yet, with its path and segment size.
  std::vector<std::uint8_t> stalled_;
  ngtcp2_path_storage stalled_path_{};
  std::size_t stalled_segment_ = 0;
  bool done_ = false;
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
