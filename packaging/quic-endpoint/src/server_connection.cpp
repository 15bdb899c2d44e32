#include "server_connection.hpp"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "packet_batch.hpp"

namespace vesk::quic {
namespace {

// The largest QUIC packet the endpoint sends. 1452 bytes is the most UDP payload that fits
// a 1500-byte Ethernet MTU under IPv6's 40-byte and UDP's 8-byte headers (IPv4's header is
// smaller), and the sockets forbid fragmentation, so a larger packet would be dropped on such
// a path. ngtcp2 starts at 1200 bytes and grows its packets by path MTU discovery up to this
// size. The send buffer has room for kMaxBatch packets of this size.
constexpr std::size_t kMaxPacket = 1452;
// The most packets handed to the kernel in one send, which it splits into datagrams of one
// size (UDP segmentation offload). Linux refuses a send of more than 64 segments
// (UDP_MAX_SEGMENTS) with EINVAL, which the socket would take for a kernel without
// segmentation and send one datagram at a time from then on. ngtcp2 keeps its send quantum
// at or below 64 KiB, 45 full packets, so today the library's own bound ends a burst first.
constexpr std::size_t kMaxBatch = 64;
// QUIC needs TLS 1.3 without the middlebox compatibility mode.
constexpr const char* kTlsPriority = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";
// The TLS alert missing_extension as a QUIC CRYPTO_ERROR.
constexpr std::uint64_t kMissingExtension = NGTCP2_CRYPTO_ERROR | 109;

// The error a CONNECTION_CLOSE carries, without a reason phrase. `set` is the ngtcp2 setter
// for the kind of `code`: a transport error, a TLS alert, a library error or an
// application error.
template <class Setter, class Code>
ngtcp2_connection_close_error close_error(Setter set, Code code) {
  ngtcp2_connection_close_error error;
  ngtcp2_connection_close_error_default(&error);
  set(&error, code, nullptr, 0);
  return error;
}

ServerConnection& self_of(void* user_data) {
  return *static_cast<ServerConnection*>(user_data);
}

ngtcp2_callbacks server_callbacks() {
  ngtcp2_callbacks cb{};
  cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  return cb;
}

}  // namespace

std::shared_ptr<ServerConnection> ServerConnection::accept(const ConnectionContext& context,
                                                           DatagramSink& sink, ReceivedPath& path,
                                                           const Admit& admit) {
  auto connection = std::make_shared<ServerConnection>(context, sink);
  if (!connection->init(path, admit)) {
    connection->stop();
    return nullptr;
  }
  return connection;
}

ServerConnection::ServerConnection(const ConnectionContext& context, DatagramSink& sink)
    : context_(context),
      sink_(sink),
      clock_(quic_now(), context.limits),
      tx_(context.send_buffer) {}

ServerConnection::~ServerConnection() {
  if (conn_) ngtcp2_conn_del(conn_);
  if (session_) gnutls_deinit(session_);
}

bool ServerConnection::init(ReceivedPath& path, const Admit& admit) {
  const auto& limits = context_.limits;
  const ngtcp2_pkt_hd& header = admit.header;
  ngtcp2_cid scid{};
  scid.datalen = kConnectionIdLength;
  randombytes_buf(scid.data, scid.datalen);

  ngtcp2_callbacks cb = server_callbacks();
  cb.stream_open = on_stream_open;
  cb.recv_stream_data = on_stream_data;
  cb.acked_stream_data_offset = on_acked;
  cb.stream_close = on_stream_close;
  cb.extend_max_stream_data = on_extend_stream_data;
  cb.handshake_completed = on_handshake_completed;
  cb.rand = on_rand;
  cb.get_new_connection_id = on_new_connection_id;
  cb.remove_connection_id = on_remove_connection_id;

  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = clock_.moved_at();
  settings.max_tx_udp_payload_size = kMaxPacket;
  settings.handshake_timeout = quic_duration(limits.handshake_timeout);
  // Version 1 only: compatible version negotiation never moves the connection to another.
  std::uint32_t versions[] = {NGTCP2_PROTO_VER_V1};
  settings.preferred_versions = versions;
  settings.preferred_versionslen = 1;
  settings.other_versions = versions;
  settings.other_versionslen = 1;
  if (admit.validated) settings.token = header.token;

  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  // Peers open request streams; the endpoint opens none and reads only requests.
  params.initial_max_streams_bidi = limits.max_streams_per_connection;
  params.initial_max_streams_uni = 0;
  params.initial_max_stream_data_bidi_remote = limits.max_request_bytes;
  params.initial_max_stream_data_bidi_local = 0;
  params.initial_max_stream_data_uni = 0;
  params.initial_max_data = limits.max_request_bytes * limits.max_streams_per_connection;
  params.max_idle_timeout = quic_duration(limits.idle_timeout);
  params.original_dcid = admit.original_dcid;
  if (admit.validated) {
    params.retry_scid = admit.retry_scid;
    params.retry_scid_present = 1;
  }
  params.stateless_reset_token_present = 1;
  const auto& secret = context_.reset_secret;
  if (ngtcp2_crypto_generate_stateless_reset_token(params.stateless_reset_token, secret.data(),
                                                   secret.size(), &scid) != 0) {
    return false;
  }

  ngtcp2_path p = path.path();
  if (ngtcp2_conn_server_new(&conn_, &header.scid, &scid, &p, NGTCP2_PROTO_VER_V1, &cb, &settings,
                             &params, nullptr, this) != 0) {
    conn_ = nullptr;
    return false;
  }
  client_scid_ = header.scid;
  client_dcid_ = header.dcid;
  acked_at_ = settings.initial_ts;
  if (!init_tls()) return false;
  add_id(scid);
  add_id(header.dcid);
  if (tx_.size() < kMaxPacket * kMaxBatch) tx_.resize(kMaxPacket * kMaxBatch);
  return true;
}

bool ServerConnection::init_tls() {
  if (gnutls_init(&session_, GNUTLS_SERVER) != 0) {
    session_ = nullptr;
    return false;
  }
  std::vector<gnutls_datum_t> alpns;
  for (const auto& protocol : context_.protocols) {
    alpns.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(protocol.alpn.data())),
                     static_cast<unsigned>(protocol.alpn.size())});
  }
  if (alpns.empty()) return false;
  if (ngtcp2_crypto_gnutls_configure_server_session(session_) != 0 ||
      gnutls_priority_set_direct(session_, kTlsPriority, nullptr) != 0 ||
      gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, context_.identity.credentials()) !=
          0 ||
      gnutls_alpn_set_protocols(session_, alpns.data(), static_cast<unsigned>(alpns.size()),
                                GNUTLS_ALPN_MANDATORY) != 0) {
    return false;
  }
  conn_ref_ = {get_conn, this};
  gnutls_session_set_ptr(session_, &conn_ref_);
  ngtcp2_conn_set_tls_native_handle(conn_, session_);
  return true;
}

void ServerConnection::add_id(const ngtcp2_cid& cid) {
  auto key = cid_key(cid.data, cid.datalen);
  ids_.push_back(key);
  events_.ids_issued.push_back(std::move(key));
}

void ServerConnection::drop_id(const ngtcp2_cid& cid) {
  auto key = cid_key(cid.data, cid.datalen);
  std::erase(ids_, key);
  events_.ids_retired.push_back(std::move(key));
}

void ServerConnection::read_packet(ReceivedPath& path, ByteView packet) {
  if (done_) return;
  ngtcp2_path p = path.path();
  ngtcp2_pkt_info info{};
  int rv = ngtcp2_conn_read_pkt(conn_, &p, &info, packet.data(), packet.size(), quic_now());
  if (rv == 0 && lacks_version()) {
    // The ClientHello came without transport parameters the library can read
    // (a draft client's codepoint, say): the connection never learns its
    // version, and the library asserts on any packet it would write for it.
    close_with(close_error(ngtcp2_connection_close_error_set_transport_error, kMissingExtension));
    return;
  }
  if (rv == 0) {
    // A packet may carry new flow-control credit for any stream.
    for (auto& [id, stream] : streams_) stream.blocked = false;
    return;
  }
  if (rv == NGTCP2_ERR_DRAINING) note_peer_close();
  if (rv == NGTCP2_ERR_DRAINING || rv == NGTCP2_ERR_DROP_CONN || rv == NGTCP2_ERR_RETRY) {
    finish();
    return;
  }
  close_with(rv);
}

void ServerConnection::note_peer_close() {
  // A client that is done closes as soon as the last byte is in, often before it has
  // acknowledged it: a close without error once a reply with data went out whole is taken
  // as that reply's acknowledgement, or the client's next connection would go on from a
  // claim of having taken nothing.
  ngtcp2_connection_close_error error;
  ngtcp2_conn_get_connection_close_error(conn_, &error);
  if (error.error_code != 0) return;
  for (const auto& [id, stream] : streams_) {
    if (stream.whole && stream.sent > data_from(stream)) {
      clock_.took_data(quic_now());
      return;
    }
  }
}

void ServerConnection::close_with(int liberr) {
  if (liberr == NGTCP2_ERR_CRYPTO) {
    close_with(close_error(ngtcp2_connection_close_error_set_transport_error_tls_alert,
                           ngtcp2_conn_get_tls_alert(conn_)));
  } else {
    close_with(close_error(ngtcp2_connection_close_error_set_transport_error_liberr, liberr));
  }
}

void ServerConnection::close_with(const ngtcp2_connection_close_error& error) {
  if (auto n = write_close(error); n > 0) {
    sink_.send(close_path_.path, ByteView(tx_.data(), n), 0);
  }
  finish();
}

std::size_t ServerConnection::write_close(const ngtcp2_connection_close_error& error) {
  if (ngtcp2_conn_is_in_closing_period(conn_) || ngtcp2_conn_is_in_draining_period(conn_)) {
    return 0;
  }
  ngtcp2_path_storage_zero(&close_path_);
  if (ngtcp2_conn_get_negotiated_version(conn_) == 0) return write_initial_close(error);
  ngtcp2_pkt_info info{};
  auto n = ngtcp2_conn_write_connection_close(conn_, &close_path_.path, &info, tx_.data(),
                                              kMaxPacket, &error, quic_now());
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t ServerConnection::write_initial_close(const ngtcp2_connection_close_error& error) {
  // The connection learns its version from the peer's transport parameters. Until they
  // come, the library cannot write a close: once it holds keys beyond the Initial ones, it
  // asserts. An Initial packet written with the ids of the client's Initial, and so under the
  // keys the client itself uses for it, still reaches the client.
  const ngtcp2_path* path = ngtcp2_conn_get_path(conn_);
  ngtcp2_path_storage_init(&close_path_, path->local.addr, path->local.addrlen, path->remote.addr,
                           path->remote.addrlen, nullptr);
  std::uint64_t code = error.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT
                           ? error.error_code
                           : NGTCP2_APPLICATION_ERROR;
  auto n = ngtcp2_crypto_write_connection_close(tx_.data(), kMaxPacket, NGTCP2_PROTO_VER_V1,
                                                &client_scid_, &client_dcid_, code, nullptr, 0);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void ServerConnection::close_for_shutdown() {
  if (done_) return;
  auto error =
      close_error(ngtcp2_connection_close_error_set_application_error, kEndpointShutdownCode);
  if (auto n = write_close(error); n > 0)
    sink_.send_last(close_path_.path, ByteView(tx_.data(), n));
  stop();
}

void ServerConnection::refuse() {
  if (done_) return;
  close_with(
      close_error(ngtcp2_connection_close_error_set_transport_error, NGTCP2_CONNECTION_REFUSED));
}

void ServerConnection::close_for(std::uint64_t code) {
  if (done_) return;
  close_with(close_error(ngtcp2_connection_close_error_set_application_error, code));
}

void ServerConnection::finish() {
  if (done_) return;
  stop();
  events_.closed = true;
}

void ServerConnection::stop() {
  done_ = true;
  // The streams and what they hold go back now, and the connection leaves the reply
  // memory, not when the last handle of the connection goes.
  streams_.clear();
  memory_.reset();
}

bool ServerConnection::send_batch(const ngtcp2_path& path, ByteView data,
                                  std::size_t segment_size) {
  if (sink_.send(path, data, segment_size) == DatagramSink::Sent::Done) return true;
  stalled_.assign(data.begin(), data.end());
  ngtcp2_path_storage_init(&stalled_path_, path.local.addr, path.local.addrlen, path.remote.addr,
                           path.remote.addrlen, nullptr);
  stalled_segment_ = segment_size;
  events_.blocked = true;
  return false;
}

bool ServerConnection::flush_stalled() {
  auto sent = sink_.send(stalled_path_.path, stalled_, stalled_segment_);
  if (sent == DatagramSink::Sent::WouldBlock) {
    events_.blocked = true;
    return false;
  }
  stalled_.clear();
  return true;
}

ServerConnection::Sendable ServerConnection::next_sendable(ngtcp2_tstamp now) {
  if (streams_.empty()) return {};
  auto start = streams_.upper_bound(last_served_);
  for (std::size_t i = 0; i < streams_.size(); ++i, ++start) {
    if (start == streams_.end()) start = streams_.begin();
    auto& [id, stream] = *start;
    if (stream.ended || stream.fin_sent || stream.blocked) continue;
    if (!stream.handler) {
      end_stream(id, stream, kNoProtocolCode);
      continue;
    }
    std::uint64_t credit = credit_for(id, stream);
    std::uint64_t room = context_.reply_memory.room(stream.memory, credit);
    Outgoing next = stream.handler->next_to_send(room);
    count_held(stream);
    if (auto failure = stream.handler->failure()) {
      end_stream(id, stream, *failure);
      continue;
    }
    bool nothing = next.data.empty() && !next.fin;
    // The peer would take more of a reply under way, but the endpoint has no memory to
    // give it: all of it is held, or the stream's address, connection or the stream
    // itself holds its share.
    note_wait(stream, nothing && stream.request_done && credit > 0 && room == 0);
    if (nothing) continue;
    if (stream.moved == 0) stream.moved = now;
    stream.unsent = next.data.size();
    last_served_ = id;
    return {id, &stream, next};
  }
  return {};
}

void ServerConnection::note_wait(Stream& stream, bool waits) {
  // A stream that holds memory waits for its peer to acknowledge it, not for memory.
  if (waits && stream.memory.held() == 0) {
    if (stream.memory.set_waiting(true)) events_.began_waiting = true;
    return;
  }
  stream.memory.set_waiting(false);
}

void ServerConnection::settle_waits(ngtcp2_tstamp now) {
  bool owed = memory_ && memory_->owed();
  for (auto& [id, stream] : streams_) {
    bool stream_owed = owed && stream.memory.waiting();
    if (stream_owed && stream.owed_since == 0) stream.owed_since = now;
    if (!stream_owed && stream.owed_since != 0) {
      // The wait was the endpoint's: the reply's time goes on from where it stood.
      stream.moved = resumed(stream.moved, stream.owed_since, now);
      stream.owed_since = 0;
    }
  }
  clock_.set_owed_wait(owed, now);
}

std::uint64_t ServerConnection::credit_for(std::int64_t id, const Stream& stream) const {
  auto less = [](std::uint64_t left, std::uint64_t taken) {
    return left > taken ? left - taken : 0;
  };
  std::uint64_t unsent = 0;
  for (const auto& [other_id, other] : streams_) unsent += other.unsent;
  return std::min(less(ngtcp2_conn_get_max_stream_data_left(conn_, id), stream.unsent),
                  less(ngtcp2_conn_get_max_data_left(conn_), unsent));
}

void ServerConnection::count_held(Stream& stream) {
  if (!memory_) return;
  bool held_none = memory_->held() == 0;
  stream.memory.hold(stream.handler ? stream.handler->buffered() : 0);
  // What it holds from now on is waiting for acknowledgement since now.
  if (held_none && memory_->held() > 0) acked_at_ = std::max(acked_at_, quic_now());
}

void ServerConnection::end_stream(std::int64_t id, Stream& stream, std::uint64_t code) {
  ngtcp2_conn_shutdown_stream(conn_, id, code);
  stream.ended = true;
  stream.fin_sent = true;
  stream.unsent = 0;
  stream.memory.set_waiting(false);
}

ngtcp2_ssize ServerConnection::write_packet(ngtcp2_path& path, std::uint8_t* dest,
                                            ngtcp2_tstamp now) {
  ngtcp2_pkt_info info{};
  // Stream data of several streams may share the packet until it is full.
  for (;;) {
    auto [id, stream, out] = next_sendable(now);
    ngtcp2_vec vec{const_cast<std::uint8_t*>(out.data.data()), out.data.size()};
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    if (out.fin) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    ngtcp2_ssize accepted = -1;
    auto n = ngtcp2_conn_writev_stream(conn_, &path, &info, dest, kMaxPacket, &accepted, flags, id,
                                       stream ? &vec : nullptr, stream ? 1 : 0, now);
    if (stream && accepted >= 0) {
      auto count = static_cast<std::size_t>(accepted);
      stream->handler->on_sent(count);
      stream->sent += count;
      stream->unsent = out.data.size() - count;
      if (out.fin && count == out.data.size()) stream->fin_sent = stream->whole = true;
    }
    if (n == NGTCP2_ERR_WRITE_MORE) continue;
    if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
      stream->blocked = true;
      continue;
    }
    if (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
      stream->fin_sent = true;
      stream->unsent = 0;
      continue;
    }
    if (n < 0) close_with(static_cast<int>(n));
    return n;
  }
}

void ServerConnection::write() {
  if (done_) return;
  // Until the peer's transport parameters arrive, only acknowledgements of its Initial
  // packets are due, and the library cannot be trusted to write for a connection that has
  // no version yet. So nothing is written: the peer sends its Initial again, and that asks
  // for the acknowledgement anew. The timer still runs, so that a client that stops halfway
  // through its ClientHello does not hold its connection for good: the handshake timeout
  // ends it.
  if (ngtcp2_conn_get_negotiated_version(conn_) == 0) return;
  ngtcp2_tstamp now = quic_now();
  write_packets(now);
  if (!done_) settle_waits(now);
}

void ServerConnection::write_packets(ngtcp2_tstamp now) {
  // Sends the batch and empties it; false when the socket made it wait.
  auto send = [this](PacketBatch& batch) {
    bool sent = send_batch(batch.path(), batch.bytes(), batch.segment());
    batch.clear();
    return sent;
  };
  if (!stalled_.empty() && !flush_stalled()) return;
  std::size_t budget =
      std::clamp<std::size_t>(ngtcp2_conn_get_send_quantum(conn_) / kMaxPacket, 1, kMaxBatch);
  PacketBatch batch(tx_);
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  std::size_t written = 0;
  for (; written < budget; ++written) {
    auto n = write_packet(ps.path, batch.slot(), now);
    if (n < 0) return;
    // Congestion or pacing holds the rest back: the next acknowledgement or the timer
    // starts the next write.
    if (n == 0) break;
    auto size = static_cast<std::size_t>(n);
    if (!batch.fits(ps.path, size)) {
      if (!send(batch)) return;
      batch.restart_with(ps.path, size);
    } else {
      batch.add(ps.path, size);
    }
    if (batch.ended() && !send(batch)) return;
  }
  if (!batch.empty() && !send(batch)) return;
  // After a full burst the rest waits its turn, so that incoming packets and other
  // connections go first.
  if (written == budget) events_.burst_sent = true;
  ngtcp2_conn_update_pkt_tx_time(conn_, now);
}

std::optional<ConnectionClock::Claim> ServerConnection::claim(ngtcp2_tstamp now) const {
  if (clock_.took_data()) return std::nullopt;
  return clock_.claim(now);
}

ngtcp2_tstamp ServerConnection::expiry() const {
  if (done_) return kNever;
  return std::min(ngtcp2_conn_get_expiry(conn_), next_deadline());
}

void ServerConnection::on_expiry() {
  if (done_) return;
  ngtcp2_tstamp now = quic_now();
  settle_waits(now);
  if (!enforce_limits(now)) return;
  if (ngtcp2_conn_get_expiry(conn_) <= now) {
    int rv = ngtcp2_conn_handle_expiry(conn_, now);
    if (rv == NGTCP2_ERR_IDLE_CLOSE || rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
      finish();
      return;
    }
    if (rv != 0) {
      close_with(rv);
      return;
    }
  }
  write();
}

StreamClock ServerConnection::clock_of(const Stream& stream) const {
  return {stream.opened, stream.request_done,
          stream.moved,  stream.fin_sent && stream.acked >= stream.sent,
          stream.ended,  stream.owed_since != 0};
}

ngtcp2_tstamp ServerConnection::idle_deadline() const {
  // Until the handshake is done, the handshake timeout governs.
  if (!ngtcp2_conn_get_handshake_completed(conn_)) return kNever;
  IdleDeadline idle(clock_, context_.limits);
  for (const auto& [id, stream] : streams_) idle.add(clock_of(stream));
  return idle.at();
}

ngtcp2_tstamp ServerConnection::next_deadline() const {
  const auto& limits = context_.limits;
  ngtcp2_tstamp deadline = idle_deadline();
  for (const auto& [id, stream] : streams_) {
    deadline = std::min(deadline, stream_deadline(clock_of(stream), limits));
  }
  // Shares change as peers come and go, and a wait owed memory may become the peer's own:
  // while one runs, it is looked at again as often as memory is given back.
  if (clock_.owed_wait())
    deadline = std::min(deadline, quic_now() + quic_duration(limits.give_back_after));
  return deadline;
}

bool ServerConnection::enforce_limits(ngtcp2_tstamp now) {
  const auto& limits = context_.limits;
  for (auto& [id, stream] : streams_) {
    StreamClock clock = clock_of(stream);
    if (stream_deadline(clock, limits) > now) continue;
    end_stream(id, stream,
               request_late(clock, limits, now) ? kRequestTimeoutCode : kReplyStalledCode);
  }
  if (idle_deadline() > now) return true;
  close_for(kIdleCloseCode);
  return false;
}

bool ServerConnection::lacks_version() {
  // The ALPN choice is made while the ClientHello is read, as are the
  // transport parameters: once one is there the other should be.
  gnutls_datum_t chosen{};
  return ngtcp2_conn_get_negotiated_version(conn_) == 0 &&
         gnutls_alpn_get_selected_protocol(session_, &chosen) == 0;
}

ProtocolHandler* ServerConnection::protocol() {
  if (protocol_) return protocol_.get();
  gnutls_datum_t chosen{};
  if (gnutls_alpn_get_selected_protocol(session_, &chosen) != 0) return nullptr;
  std::string_view alpn(reinterpret_cast<const char*>(chosen.data), chosen.size);
  for (const auto& candidate : context_.protocols) {
    if (candidate.alpn == alpn) protocol_ = candidate.handler;
  }
  return protocol_.get();
}

ngtcp2_conn* ServerConnection::get_conn(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<ServerConnection*>(ref->user_data)->conn_;
}

int ServerConnection::on_handshake_completed(ngtcp2_conn*, void* user_data) {
  auto& self = self_of(user_data);
  // The idle time counts from here; whether the peer may keep the connection is the
  // endpoint's to say, once the library's read is over.
  self.clock_.handshake_done(quic_now());
  self.events_.handshake_completed = true;
  return 0;
}

int ServerConnection::on_stream_open(ngtcp2_conn*, std::int64_t id, void* user_data) {
  auto& self = self_of(user_data);
  if (!ngtcp2_is_bidi_stream(id)) return 0;
  auto* protocol = self.protocol();
  Stream& stream = self.streams_[id];
  if (self.memory_) stream.memory = ReplyMemory::Stream(*self.memory_);
  stream.handler = protocol ? protocol->open_stream() : nullptr;
  stream.opened = quic_now();
  return 0;
}

int ServerConnection::on_stream_data(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t id,
                                     std::uint64_t, const std::uint8_t* data, std::size_t length,
                                     void* user_data, void*) {
  auto& self = self_of(user_data);
  // Each stream's credit caps its request; the connection's comes back as requests
  // arrive, so that new streams have it.
  ngtcp2_conn_extend_max_offset(conn, length);
  auto found = self.streams_.find(id);
  if (found == self.streams_.end() || found->second.ended) return 0;
  Stream& stream = found->second;
  bool fin = (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0;
  if (stream.handler) {
    stream.handler->on_receive(ByteView(data, length), fin);
    self.count_held(stream);
  }
  if (fin && !stream.request_done) {
    // A request received whole starts its reply's time, and may have a grace to show its
    // first data; it does not move the connection: asking costs the peer nothing.
    ngtcp2_tstamp now = quic_now();
    stream.request_done = true;
    if (stream.moved == 0) stream.moved = now;
    self.clock_.request_received(now);
  }
  return 0;
}

int ServerConnection::on_acked(ngtcp2_conn*, std::int64_t id, std::uint64_t offset,
                               std::uint64_t length, void* user_data, void*) {
  auto& self = self_of(user_data);
  auto found = self.streams_.find(id);
  if (found == self.streams_.end()) return 0;
  Stream& stream = found->second;
  if (offset + length > stream.acked) {
    // Reply bytes the peer has taken move the reply; only data it asked for moves the
    // connection.
    ngtcp2_tstamp now = quic_now();
    bool data = offset + length > std::max(stream.acked, data_from(stream));
    stream.acked = offset + length;
    stream.moved = now;
    if (data) {
      self.clock_.took_data(now);
      self.acked_at_ = now;
      if (self.memory_) self.memory_->took_data(now);
    }
  }
  if (stream.handler) {
    stream.handler->on_acked(offset + length);
    self.count_held(stream);
  }
  return 0;
}

int ServerConnection::on_stream_close(ngtcp2_conn* conn, std::uint32_t, std::int64_t id,
                                      std::uint64_t, void* user_data, void*) {
  auto& self = self_of(user_data);
  auto found = self.streams_.find(id);
  bool known = found != self.streams_.end();
  // The stream, its handler and what it holds go together.
  if (known) self.streams_.erase(found);
  // A closed request stream makes room for the next one.
  if (known && !ngtcp2_conn_is_local_stream(conn, id)) ngtcp2_conn_extend_max_streams_bidi(conn, 1);
  return 0;
}

int ServerConnection::on_extend_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t,
                                            void* user_data, void*) {
  auto& self = self_of(user_data);
  auto found = self.streams_.find(id);
  if (found != self.streams_.end()) found->second.blocked = false;
  return 0;
}

void ServerConnection::on_rand(std::uint8_t* dest, std::size_t length, const ngtcp2_rand_ctx*) {
  randombytes_buf(dest, length);
}

int ServerConnection::on_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token,
                                           std::size_t length, void* user_data) {
  auto& self = self_of(user_data);
  cid->datalen = length;
  randombytes_buf(cid->data, length);
  const auto& secret = self.context_.reset_secret;
  if (ngtcp2_crypto_generate_stateless_reset_token(token, secret.data(), secret.size(), cid) != 0) {
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  self.add_id(*cid);
  return 0;
}

int ServerConnection::on_remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid,
                                              void* user_data) {
  self_of(user_data).drop_id(*cid);
  return 0;
}

}  // namespace vesk::quic
