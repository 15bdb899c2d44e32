#pragma once

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <asio/bind_executor.hpp>
#include <asio/steady_timer.hpp>

#include "endpoint_core.hpp"
#include "reply_memory.hpp"
#include "retry_gate.hpp"
#include "stream_deadlines.hpp"

namespace vesk::quic {

// One QUIC connection accepted by the endpoint: the ngtcp2 state, its TLS
// session and the streams the peer opened. Runs on the endpoint's strand.
class ServerConnection : public std::enable_shared_from_this<ServerConnection>,
                         public ReplyMemory::Waiter {
 public:
  // A connection for the client Initial that `admit` describes, from peer address `peer`
  // (peer_key), or null when it cannot be set up.
  static std::shared_ptr<ServerConnection> accept(EndpointCore& endpoint, DatagramSink& sink,
                                                  ReceivedPath& path, const Admit& admit,
                                                  const std::string& peer);

  ServerConnection(EndpointCore& endpoint, DatagramSink& sink);
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;
  ~ServerConnection();

  void read_packet(ReceivedPath& path, ByteView packet);
  // Sends what the connection has ready, as far as congestion and pacing allow.
  void write();
  // Ends all work without a word to the peer.
  void stop();
  // Tells the peer that the endpoint is going (kEndpointShutdownCode), then stops.
  void close_for_shutdown();
  // Closes the connection with application error `code` (kSlotTakenCode, say), and
  // leaves the endpoint.
  void close_for(std::uint64_t code);

  const std::vector<std::string>& ids() const { return ids_; }
  // When the connection last moved data (see EndpointLimits::idle_timeout), or was
  // opened or finished its handshake, on the QUIC clock; `now` while a stream of it waits
  // for reply memory, since that wait is the endpoint's.
  ngtcp2_tstamp quiet_since(ngtcp2_tstamp now) const;
  // Whether a reply of it moves: a byte of it acknowledged within
  // EndpointLimits::evictable_after.
  bool transferring(ngtcp2_tstamp now) const;
  // The reply memory its streams hold, and when its peer last acknowledged reply bytes
  // (or it began to hold memory, if later).
  std::size_t reply_held() const { return memory_ ? memory_->held() : 0; }
  ngtcp2_tstamp acked_at() const { return acked_at_; }

  // Its turn to take reply memory for the streams that wait.
  void reply_memory_free() override { write(); }

 private:
  struct Stream {
    // What the handler holds, given back when the stream goes, however it ends.
    ReplyMemory::Stream memory;
    std::unique_ptr<StreamHandler> handler;
    ngtcp2_tstamp opened = 0;
    // When the reply last moved: its start (the request whole, or the first bytes
    // offered), the end of a wait for reply memory, then each acknowledgement of new
    // bytes; 0 before it starts.
    ngtcp2_tstamp moved = 0;
    // When the peer last acknowledged new bytes of the reply: only that shows a transfer
    // under way, since the end of a wait for memory moves the reply's time too.
    ngtcp2_tstamp acked_at = 0;
    std::uint64_t sent = 0;    // bytes that went into packets
    std::uint64_t acked = 0;   // every byte before it acknowledged
    std::uint64_t unsent = 0;  // offered by the handler, not yet taken into a packet
    bool request_done = false;
    bool blocked = false;
    bool fin_sent = false;
    // The endpoint reset the stream: nothing more is sent or read, and no limit runs.
    bool ended = false;
  };
  struct Sendable {
    std::int64_t id = -1;
    Stream* stream = nullptr;
    Outgoing out;
  };

  bool init(ReceivedPath& path, const Admit& admit);
  bool init_tls();
  void add_id(const ngtcp2_cid& cid);
  void drop_id(const ngtcp2_cid& cid);
  void close_with(int liberr);
  void close_with(const ngtcp2_connection_close_error& error);
  // Writes a CONNECTION_CLOSE into tx_ and its path into close_path_; returns its size, or 0
  // when none was written.
  std::size_t write_close(const ngtcp2_connection_close_error& error);
  std::size_t write_initial_close(const ngtcp2_connection_close_error& error);
  void finish();
  bool flush_stalled();
  ngtcp2_ssize write_packet(ngtcp2_path& path, std::uint8_t* dest, ngtcp2_tstamp now);
  bool send_batch(const ngtcp2_path& path, ByteView data, std::size_t segment_size);
  void schedule_write();
  void arm_timer();
  void on_timer();
  Sendable next_sendable(ngtcp2_tstamp now);
  // The peer's credit left for the stream, and for the connection, beyond what the
  // handlers have offered and the library has not yet taken.
  std::uint64_t credit_for(std::int64_t id, const Stream& stream) const;
  // Counts the handler's memory anew.
  void count_held(Stream& stream);
  // Whether the stream waits for reply memory now (`was`: before it last asked); when its
  // wait ends, its clocks start.
  void note_wait(Stream& stream, bool waits, bool was, ngtcp2_tstamp now);
  // Resets both sides of the stream with `code`. The handler stays until the stream
  // closes: the library may send again, until then, bytes it had taken from it.
  void end_stream(std::int64_t id, Stream& stream, std::uint64_t code);
  void moved(ngtcp2_tstamp now) { moved_at_ = std::max(moved_at_, now); }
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

  EndpointCore& endpoint_;
  DatagramSink& sink_;
  ngtcp2_conn* conn_ = nullptr;
  gnutls_session_t session_ = nullptr;
  ngtcp2_crypto_conn_ref conn_ref_{};
  asio::steady_timer timer_;
  ngtcp2_tstamp armed_expiry_ = 0;  // of the pending wait; 0 for none
  // The connection's place in the reply memory; before the streams, which go first.
  std::unique_ptr<ReplyMemory::Connection> memory_;
  std::map<std::int64_t, Stream> streams_;
  std::int64_t last_served_ = -1;
  ngtcp2_tstamp moved_at_ = 0;
  ngtcp2_tstamp acked_at_ = 0;
  ProtocolHandler* protocol_ = nullptr;
  std::vector<std::string> ids_;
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
  bool write_scheduled_ = false;
  bool done_ = false;
  // The peer's address already holds all the connections it may.
  bool refused_ = false;
};

}  // namespace vesk::quic
