#pragma once

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <asio/bind_executor.hpp>
#include <asio/steady_timer.hpp>

#include "endpoint_core.hpp"
#include "retry_gate.hpp"

namespace vesk::quic {

// One QUIC connection accepted by the endpoint: the ngtcp2 state, its TLS
// session and the streams the peer opened. Runs on the endpoint's strand.
class ServerConnection : public std::enable_shared_from_this<ServerConnection> {
 public:
  // A connection for the client Initial that `admit` describes, or null when it cannot be
  // set up.
  static std::shared_ptr<ServerConnection> accept(EndpointCore& endpoint, DatagramSink& sink,
                                                  ReceivedPath& path, const Admit& admit);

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

  const std::vector<std::string>& ids() const { return ids_; }

 private:
  struct Stream {
    std::unique_ptr<StreamHandler> handler;
    bool blocked = false;
    bool fin_sent = false;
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
  Stream* next_sendable();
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
  std::map<std::int64_t, Stream> streams_;
  std::int64_t last_served_ = -1;
  ProtocolHandler* protocol_ = nullptr;
  std::vector<std::string> ids_;
  std::vector<std::uint8_t> tx_;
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
