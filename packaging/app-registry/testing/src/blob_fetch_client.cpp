/*
 * A test QUIC client that dials the blob endpoint named by a fetch ticket over loopback, asks for
 * the ticket's blob and checks the reply, or only builds the first Initial packet of a connection.
 * `Client` owns a UDP socket, an ngtcp2 connection and a GnuTLS session; `run` loops write,
 * optional pause, then `wait_and_read` until the first request stream closes, and `finish_reply`
 * then checks the status, length and hash. ngtcp2 and GnuTLS callbacks reach the `Client` through
 * `user_data` and `conn_ref_`, setting the flags the loop reads. Options bend the exchange:
 * several or repeated streams, a held-back last byte, small windows, slow reads, early closes and
 * dropped packets.
 */
#include "app_registry/testing/blob_fetch_client.hpp"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <poll.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "app_registry/blob_node.hpp"
#include "quic_endpoint/testing/client_kit.hpp"
#include "support/core/io_block.hpp"

namespace vesk::testing {
namespace {

// Largest UDP payload sent: the size of every outgoing packet buffer and ngtcp2's transmit limit.
constexpr std::size_t kMaxPacket = 1452;
// Length of both random connection IDs chosen in `open_connection`.
constexpr std::size_t kIdLength = 18;
// Status byte and the blob length (64-bit, big-endian) of a found blob.
constexpr std::size_t kHeaderSize = 9;
// How many `recvmsg` calls `wait_and_read` makes before control returns to `write`, which sends
// the acknowledgements.
constexpr int kReadBurst = 32;
// TLS 1.3 only, without the compatibility-mode ChangeCipherSpec, since QUIC runs on TLS 1.3 alone.
constexpr const char* kPriority = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";

// Monotonic nanoseconds; every timestamp handed to ngtcp2 comes from here, so all share one clock.
ngtcp2_tstamp now_ns() {
  return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// Port of the last direct address of `family` in the ticket, or none. The host part is never used:
// `open_socket` always dials loopback. Example: a ticket with a v4 address on 4433 and a v6 one on
// 4434, dialled as AF_INET6, gives 4434.
std::optional<std::uint16_t> ticket_port(const FetchTicket& ticket, int family) {
  std::optional<std::uint16_t> any;
  for (const auto& address : ticket.direct_addresses) {
    bool v4 = std::holds_alternative<SocketAddrV4>(address);
    if (v4 != (family == AF_INET)) continue;
    auto port = std::visit([](const auto& a) { return a.port; }, address);
    any = port;
  }
  return any;
}

// One blocking QUIC client connection that makes one request.
class Client {
 public:
  // Keeps references only: the ticket and options must outlive the client, as they do in
  // `fetch_blob`.
  Client(const FetchTicket& ticket, const FetchOptions& options)
      : ticket_(ticket), options_(options) {}

  // Each handle is freed only if set, since `run` may fail part way and `first_initial` never
  // opens a socket.
  ~Client() {
    if (conn_) ngtcp2_conn_del(conn_);
    if (session_) gnutls_deinit(session_);
    if (credentials_) gnutls_certificate_free_credentials(credentials_);
    if (fd_ >= 0) ::close(fd_);
  }

  // The loop ends when the first stream closes; while requests repeat it only ends by deadline,
  // stop flag, scheduled close or error, so such runs end in failure.
  Result<FetchReply> run() {
    auto port = ticket_port(ticket_, options_.family);
    if (!port) return fail("the ticket has no address of the dialled family");
    if (auto ok = open_socket(*port); !ok) return std::unexpected(ok.error());
    if (auto ok = open_connection(NGTCP2_PROTO_VER_V1); !ok) return std::unexpected(ok.error());
    // The deadline covers the whole exchange, handshake included.
    auto deadline = std::chrono::steady_clock::now() + options_.timeout;
    while (!complete_ || repeating()) {
      if (std::chrono::steady_clock::now() > deadline) return fail("timed out");
      if (options_.stop && options_.stop->load()) return fail("stopped");
      // `close` sends the close and always returns a failure, which ends the run.
      if (close_due()) return close();
      // Writing comes first so the first pass sends the ClientHello before any read.
      if (auto ok = write(); !ok) return std::unexpected(ok.error());
      // The last write carried the client's Finished: the handshake is whole on both sides.
      if (options_.handshake_only && handshake_done_) return FetchReply{};
      // A pause slows the client down, and with it the pace of reads and acknowledgements.
      if (options_.pause.count() > 0) std::this_thread::sleep_for(options_.pause);
      if (auto ok = wait_and_read(); !ok) return std::unexpected(ok.error());
    }
    // The close's failure is ignored here, so the reply is still checked and returned.
    if (options_.close_at_end) close();
    return finish_reply();
  }

  // Only the first Initial of a connection with `version`, not sent anywhere.
  Result<Bytes> first_initial(std::uint32_t version, Hello hello) {
    // No socket: local and remote are both a fixed loopback address on port 443, needed only to
    // give ngtcp2 a path.
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(443);
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::memcpy(&remote_, &in, sizeof in);
    std::memcpy(&local_, &in, sizeof in);
    remote_len_ = local_len_ = sizeof in;
    if (auto ok = open_connection(version); !ok) return std::unexpected(ok.error());
    // These read functions replace the library's, changing which handshake bytes reach QUIC.
    if (hello == Hello::DraftParameters)
      gnutls_handshake_set_read_function(session_, submit_as_draft);
    if (hello == Hello::FirstHalf) gnutls_handshake_set_read_function(session_, submit_half);
    Bytes packet(kMaxPacket);
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info info{};
    auto n = ngtcp2_conn_write_pkt(conn_, &ps.path, &info, packet.data(), packet.size(), now_ns());
    // Zero bytes written counts as a failure too, as no Initial came out.
    if (n <= 0) return fail(fmt::format("write: {}", ngtcp2_strerror(static_cast<int>(n))));
    packet.resize(static_cast<std::size_t>(n));
    return packet;
  }

 private:
  // A non-blocking UDP socket connected to loopback at `port`, so plain `send` and `recvmsg` work
  // without addresses and other senders are filtered out.
  Result<void> open_socket(std::uint16_t port) {
    fd_ = ::socket(options_.family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return fail(os_error(errno));
    if (options_.family == AF_INET) {
      sockaddr_in in{};
      in.sin_family = AF_INET;
      in.sin_port = htons(port);
      in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      std::memcpy(&remote_, &in, sizeof in);
      remote_len_ = sizeof in;
    } else {
      sockaddr_in6 in6{};
      in6.sin6_family = AF_INET6;
      in6.sin6_port = htons(port);
      in6.sin6_addr = in6addr_loopback;
      std::memcpy(&remote_, &in6, sizeof in6);
      remote_len_ = sizeof in6;
    }
    // The source is bound before `connect`, so the kernel keeps it rather than choosing one.
    if (!options_.source.empty() && !bind_source()) return fail(os_error(errno));
    // An 8 MiB receive buffer requested without checking the result; the kernel may grant less.
    int size = 8 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    int on = 1;
    ::setsockopt(fd_, SOL_UDP, UDP_GRO, &on, sizeof on);  // best effort
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&remote_), remote_len_) != 0) {
      return fail(os_error(errno));
    }
    // The kernel-chosen local address goes into `local_`, from which `path` builds every packet's
    // path.
    local_len_ = sizeof local_;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local_), &local_len_);
    return {};
  }

  // Parses `options_.source` as a literal address of the dialled family with port 0, so the kernel
  // picks the port; false when parsing or binding fails.
  bool bind_source() {
    sockaddr_storage source{};
    socklen_t length = 0;
    if (options_.family == AF_INET) {
      sockaddr_in in{};
      in.sin_family = AF_INET;
      if (::inet_pton(AF_INET, options_.source.c_str(), &in.sin_addr) != 1) return false;
      std::memcpy(&source, &in, sizeof in);
      length = sizeof in;
    } else {
      sockaddr_in6 in6{};
      in6.sin6_family = AF_INET6;
      if (::inet_pton(AF_INET6, options_.source.c_str(), &in6.sin6_addr) != 1) return false;
      std::memcpy(&source, &in6, sizeof in6);
      length = sizeof in6;
      // A prefix routed to loopback (ip -6 route add local) has no address assigned:
      // binding to one of its addresses needs leave to use an address not configured.
      int on = 1;
      ::setsockopt(fd_, IPPROTO_IPV6, IPV6_FREEBIND, &on, sizeof on);
    }
    return ::bind(fd_, reinterpret_cast<sockaddr*>(&source), length) == 0;
  }

  // A path view over the stored addresses, built afresh for each ngtcp2 call.
  ngtcp2_path path() {
    return {{reinterpret_cast<sockaddr*>(&local_), local_len_},
            {reinterpret_cast<sockaddr*>(&remote_), remote_len_},
            nullptr};
  }

  Result<void> open_connection(std::uint32_t version) {
    ngtcp2_cid dcid{}, scid{};
    dcid.datalen = scid.datalen = kIdLength;
    randombytes_buf(dcid.data, kIdLength);
    randombytes_buf(scid.data, kIdLength);
    // Starts from the shared client crypto callbacks and overrides the events this client tracks.
    ngtcp2_callbacks cb = quic::testing::client_crypto_callbacks();
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    // Marks the handshake done, notes when (for `close_due`) and bumps the optional shared
    // counter.
    cb.handshake_completed = [](ngtcp2_conn*, void* user_data) {
      auto& self = *static_cast<Client*>(user_data);
      self.handshake_done_ = true;
      self.handshake_at_ = std::chrono::steady_clock::now();
      if (self.options_.handshakes) ++*self.options_.handshakes;
      return 0;
    };
    cb.recv_stream_data = on_stream_data;
    // The first request's stream is the one whose reply is returned.
    cb.stream_close = [](ngtcp2_conn*, std::uint32_t, std::int64_t id, std::uint64_t,
                         void* user_data, void*) {
      auto& self = *static_cast<Client*>(user_data);
      if (self.is_first(id)) self.complete_ = true;
      return 0;
    };
    // A reset is remembered only for the first stream; `finish_reply` reports it before anything
    // else.
    cb.stream_reset = [](ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t code,
                         void* user_data, void*) {
      auto& self = *static_cast<Client*>(user_data);
      if (self.is_first(id)) self.reset_code_ = code;
      return 0;
    };

    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = now_ns();
    settings.max_tx_udp_payload_size = kMaxPacket;
    // Upper bounds for ngtcp2's window auto-tuning, 64 MiB each.
    settings.max_window = 64 << 20;
    settings.max_stream_window = 64 << 20;
    // The library tells its log, and only its log, what the peer closed with.
    if (options_.watch_close) settings.log_printf = on_log;
    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    // With `receive_window` set, each stream gets that window and the connection the window times
    // the stream count, and `on_stream_data` never widens them; example: 65536 and 3 streams give
    // 196608. Without it, 8 MiB per stream and 16 MiB overall, widened as data arrives.
    params.initial_max_stream_data_bidi_local = options_.receive_window.value_or(8 << 20);
    params.initial_max_data = options_.receive_window
                                  ? *options_.receive_window * static_cast<std::uint64_t>(streams())
                                  : 16 << 20;
    // The client accepts no streams opened by the server.
    params.initial_max_streams_bidi = 0;
    params.initial_max_streams_uni = 0;
    params.max_idle_timeout = 30 * NGTCP2_SECONDS;

    ngtcp2_path p = path();
    if (int rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &p, version, &cb, &settings, &params,
                                        nullptr, this);
        rv != 0) {
      // Cleared so the destructor does not delete a connection that was never made.
      conn_ = nullptr;
      return fail(fmt::format("ngtcp2_conn_client_new: {}", ngtcp2_strerror(rv)));
    }
    // Keep-alive milliseconds converted to ngtcp2's nanoseconds.
    if (options_.keep_alive.count() > 0) {
      ngtcp2_conn_set_keep_alive_timeout(
          conn_, static_cast<ngtcp2_duration>(options_.keep_alive.count()) * NGTCP2_MILLISECONDS);
    }
    return open_tls();
  }

  // Credentials and session are allocated without checking the results; the session is set up for
  // QUIC with mandatory ALPN and a server name only when one is given.
  Result<void> open_tls() {
    gnutls_certificate_allocate_credentials(&credentials_);
    gnutls_certificate_set_verify_function(credentials_, verify_certificate);
    gnutls_init(&session_, GNUTLS_CLIENT);
    // The datum points into `options_.alpn`; the cast only fits GnuTLS's non-const type.
    gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(options_.alpn.data())),
                        static_cast<unsigned>(options_.alpn.size())};
    if (ngtcp2_crypto_gnutls_configure_client_session(session_) != 0 ||
        gnutls_priority_set_direct(session_, kPriority, nullptr) != 0 ||
        gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials_) != 0 ||
        gnutls_alpn_set_protocols(session_, &alpn, 1, GNUTLS_ALPN_MANDATORY) != 0 ||
        (!options_.server_name.empty() &&
         gnutls_server_name_set(session_, GNUTLS_NAME_DNS, options_.server_name.data(),
                                options_.server_name.size()) != 0)) {
      return fail("TLS client set-up failed");
    }
    // GnuTLS's session pointer holds this ref: the ngtcp2 crypto callbacks get `conn_` from it,
    // and this file's TLS functions get the `Client` from its `user_data`.
    conn_ref_ = {
        [](ngtcp2_crypto_conn_ref* ref) { return static_cast<Client*>(ref->user_data)->conn_; },
        this};
    gnutls_session_set_ptr(session_, &conn_ref_);
    ngtcp2_conn_set_tls_native_handle(conn_, session_);
    return {};
  }

  // Hands the handshake bytes to QUIC as the library would, with the
  // ClientHello's transport parameters moved to the drafts' codepoint.
  static int submit_as_draft(gnutls_session_t session, gnutls_record_encryption_level_t level,
                             gnutls_handshake_description_t type, const void* data,
                             std::size_t length) {
    // ChangeCipherSpec has no place in QUIC and is dropped.
    if (type == GNUTLS_HANDSHAKE_CHANGE_CIPHER_SPEC) return 0;
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    auto& self = *static_cast<Client*>(ref->user_data);
    // A copy, so the ClientHello can be edited before submission.
    Bytes bytes(static_cast<const std::uint8_t*>(data),
                static_cast<const std::uint8_t*>(data) + length);
    if (type == GNUTLS_HANDSHAKE_CLIENT_HELLO) quic::testing::move_transport_parameters(bytes);
    return ngtcp2_conn_submit_crypto_data(
               self.conn_, ngtcp2_crypto_gnutls_from_gnutls_record_encryption_level(level),
               bytes.data(), bytes.size()) == 0
               ? 0
               : -1;
  }

  // Hands QUIC the first half of the ClientHello and nothing more.
  static int submit_half(gnutls_session_t session, gnutls_record_encryption_level_t level,
                         gnutls_handshake_description_t type, const void* data,
                         std::size_t length) {
    // Every other handshake message is dropped, so the handshake cannot go on; only
    // `first_initial` uses this.
    if (type != GNUTLS_HANDSHAKE_CLIENT_HELLO) return 0;
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    auto& self = *static_cast<Client*>(ref->user_data);
    // Integer halving: a 501-byte ClientHello submits 250 bytes.
    return ngtcp2_conn_submit_crypto_data(
               self.conn_, ngtcp2_crypto_gnutls_from_gnutls_record_encryption_level(level),
               static_cast<const std::uint8_t*>(data), length / 2) == 0
               ? 0
               : -1;
  }

  // Accepts the server only when its certificate key is the ticket's endpoint id.
  static int verify_certificate(gnutls_session_t session) {
    // Only the first certificate is examined; it must carry an Ed25519 key whose 32 raw bytes
    // equal the ticket's endpoint id.
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    auto& self = *static_cast<Client*>(ref->user_data);
    unsigned count = 0;
    const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &count);
    bool match = false;
    gnutls_x509_crt_t crt = nullptr;
    if (count > 0 && gnutls_x509_crt_init(&crt) == 0) {
      gnutls_datum_t key{};
      gnutls_ecc_curve_t curve{};
      if (gnutls_x509_crt_import(crt, &certs[0], GNUTLS_X509_FMT_DER) == 0 &&
          gnutls_x509_crt_get_pk_algorithm(crt, nullptr) == GNUTLS_PK_EDDSA_ED25519 &&
          gnutls_x509_crt_get_pk_ecc_raw(crt, &curve, &key, nullptr) == 0) {
        match = key.size == 32 && std::memcmp(key.data, self.ticket_.endpoint_id.data(), 32) == 0;
        gnutls_free(key.data);
      }
      gnutls_x509_crt_deinit(crt);
    }
    // Remembered so `read_failure` can name the cause rather than report a bare TLS error.
    if (!match) self.wrong_endpoint_ = true;
    return match ? 0 : GNUTLS_E_CERTIFICATE_ERROR;
  }

  // Data on streams other than the first is discarded, yet still credited back to flow control
  // below.
  static int on_stream_data(ngtcp2_conn* conn, std::uint32_t, std::int64_t id, std::uint64_t,
                            const std::uint8_t* data, std::size_t length, void* user_data, void*) {
    auto& self = *static_cast<Client*>(user_data);
    if (self.is_first(id)) self.take(ByteView(data, length));
    // A peer that never reads grants no more than its first window.
    if (self.options_.receive_window) return 0;
    // Both the stream and connection windows grow by the bytes consumed, keeping the sender
    // unblocked.
    ngtcp2_conn_extend_max_stream_offset(conn, id, length);
    ngtcp2_conn_extend_max_offset(conn, length);
    return 0;
  }

  // The status and length header first, then the body, hashed as it comes.
  void take(ByteView data) {
    // Header bytes are taken one at a time, as they may be split across calls; a 4-byte chunk then
    // a 20-byte one gives a full header and 15 body bytes.
    while (header_.size() < kHeaderSize && !data.empty()) {
      header_.push_back(data[0]);
      data = data.subspan(1);
      if (header_.size() == kHeaderSize) reserve_body();
    }
    // `received_` counts body bytes only; `finish_reply` compares it with the header's length.
    received_ += data.size();
    if (options_.keep_body) body_.insert(body_.end(), data.begin(), data.end());
    pending_hash_.insert(pending_hash_.end(), data.begin(), data.end());
    // The hash is fed in `kIoBlock` batches; `finish_reply` flushes the rest.
    if (pending_hash_.size() >= kIoBlock) flush_hash();
  }

  void flush_hash() {
    hasher_.update(pending_hash_);
    pending_hash_.clear();
  }

  // Reads the big-endian 64-bit length from header bytes 1 to 8 (00 00 00 00 00 00 01 00 is 256);
  // the reservation is capped at 1 GiB whatever the header claims.
  void reserve_body() {
    std::uint64_t length = 0;
    for (std::size_t i = 1; i < kHeaderSize; ++i) length = (length << 8) | header_[i];
    if (options_.keep_body) body_.reserve(std::min<std::uint64_t>(length, 1ull << 30));
  }

  // At least one stream, even when the option is zero or negative.
  int streams() const { return std::max(options_.streams, 1); }
  bool repeating() const { return options_.request_every.count() > 0; }

  // A client that asks counts from its first request, one that does not from its handshake; until
  // that moment exists no close is due.
  bool close_due() const {
    if (!options_.close_after) return false;
    // One that asks for nothing counts from its handshake.
    bool asking = options_.request && !options_.handshake_only;
    if (asking ? streams_.empty() : !handshake_done_) return false;
    auto from = asking ? requested_at_ : handshake_at_;
    return std::chrono::steady_clock::now() >= from + *options_.close_after;
  }

  // A CONNECTION_CLOSE without error, as a client that has gone elsewhere sends it.
  std::unexpected<Error> close() {
    std::array<std::uint8_t, kMaxPacket> packet;
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info info{};
    ngtcp2_connection_close_error error;
    ngtcp2_connection_close_error_default(&error);
    auto n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &info, packet.data(),
                                                packet.size(), &error, now_ns());
    if (n > 0) ::send(fd_, packet.data(), static_cast<std::size_t>(n), 0);
    return fail("closed by the client");
  }

  // One more stream with the same request, when the time for it has come.
  void ask_again() {
    auto now = std::chrono::steady_clock::now();
    if (streams_.empty() || now < next_request_at_) return;
    std::int64_t id = -1;
    // At the endpoint's stream limit, the next one waits its turn.
    if (ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr) != 0) return;
    streams_.push_back(id);
    request_offsets_.push_back(0);
    request_ended_.push_back(false);
    schedule_next_request(now);
  }

  // The next request falls `request_every` plus a random 0 to spread-1 ms later; every 100 ms with
  // spread 20 gives 100 to 119 ms.
  void schedule_next_request(std::chrono::steady_clock::time_point from) {
    auto spread = static_cast<std::uint32_t>(options_.request_spread.count());
    next_request_at_ = from + options_.request_every +
                       std::chrono::milliseconds(spread > 0 ? randombytes_uniform(spread) : 0);
  }
  bool is_first(std::int64_t id) const { return !streams_.empty() && streams_.front() == id; }

  // The server's chosen ALPN must equal the offered one before any stream opens.
  Result<void> open_streams() {
    gnutls_datum_t chosen{};
    if (gnutls_alpn_get_selected_protocol(session_, &chosen) != 0 ||
        std::string_view(reinterpret_cast<const char*>(chosen.data), chosen.size) !=
            options_.alpn) {
      return fail("the server did not choose the offered protocol");
    }
    for (int i = 0; i < streams(); ++i) {
      std::int64_t id = -1;
      if (int rv = ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr); rv != 0) {
        return fail(fmt::format("open stream: {}", ngtcp2_strerror(rv)));
      }
      streams_.push_back(id);
      request_offsets_.push_back(0);
      request_ended_.push_back(false);
    }
    if (options_.raw_request) {
      request_ = *options_.raw_request;
    } else {
      // By default the request is the ticket's blob hash bytes.
      request_.assign(ticket_.blob_hash.bytes.begin(), ticket_.blob_hash.bytes.end());
    }
    // Anchors `request_end_after`, `close_after` and the repeat schedule.
    requested_at_ = std::chrono::steady_clock::now();
    schedule_next_request(requested_at_);
    return {};
  }

  // How much of the request may have gone by now: all of it, or all but its last byte
  // while a slow sender holds that back.
  std::size_t request_due() const {
    // Example: a 32-byte request with `request_end_after` set has 31 bytes due until that time
    // passes, then all 32 and the FIN.
    if (!options_.request_end_after || request_.empty()) return request_.size();
    bool due = std::chrono::steady_clock::now() >= requested_at_ + *options_.request_end_after;
    return due ? request_.size() : request_.size() - 1;
  }

  // The next stream with request bytes (or its end) due and not yet sent; -1 for none.
  int next_request(std::size_t due) const {
    for (std::size_t i = 0; i < streams_.size(); ++i) {
      if (request_offsets_[i] < due || (due == request_.size() && !request_ended_[i]))
        return static_cast<int>(i);
    }
    return -1;
  }

  // Streams open once, right after the handshake, unless only a handshake is wanted or nothing is
  // requested. Each pass of the loop writes one packet, carrying stream data when a stream is
  // pending and otherwise only control frames (stream -1), until ngtcp2 has nothing more.
  Result<void> write() {
    if (handshake_done_ && streams_.empty() && !options_.handshake_only && options_.request) {
      if (auto opened = open_streams(); !opened) return opened;
    }
    if (repeating()) ask_again();
    std::array<std::uint8_t, kMaxPacket> packet;
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info info{};
    std::size_t due = request_due();
    for (;;) {
      int at = next_request(due);
      bool sending = at >= 0;
      std::size_t offset = sending ? request_offsets_[static_cast<std::size_t>(at)] : 0;
      // The FIN goes only with a write that reaches the end of the whole request.
      bool fin = sending && due == request_.size();
      ngtcp2_vec vec{request_.data() + offset, due - offset};
      ngtcp2_ssize accepted = -1;
      auto n = ngtcp2_conn_writev_stream(
          conn_, &ps.path, &info, packet.data(), packet.size(), &accepted,
          fin ? NGTCP2_WRITE_STREAM_FLAG_FIN : NGTCP2_WRITE_STREAM_FLAG_NONE,
          sending ? streams_[static_cast<std::size_t>(at)] : -1, sending ? &vec : nullptr,
          sending ? 1 : 0, now_ns());
      // `accepted` stays -1 when no stream data fit; offsets advance by what was taken, so the
      // rest goes in later packets.
      if (sending && accepted >= 0) {
        auto i = static_cast<std::size_t>(at);
        request_offsets_[i] += static_cast<std::size_t>(accepted);
        // The end counts as sent only when the FIN went with the final byte.
        if (fin && request_offsets_[i] == request_.size()) request_ended_[i] = true;
      }
      if (n < 0) return fail(fmt::format("write: {}", ngtcp2_strerror(static_cast<int>(n))));
      if (n == 0) break;
      ::send(fd_, packet.data(), static_cast<std::size_t>(n), 0);
    }
    // Lets ngtcp2 pace later sends from this moment.
    ngtcp2_conn_update_pkt_tx_time(conn_, now_ns());
    return {};
  }

  Result<void> wait_and_read() {
    ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_);
    ngtcp2_tstamp now = now_ns();
    // Milliseconds to ngtcp2's next timer, rounded up and capped at 100; expiry 2.5 ms away gives
    // 3.
    int timeout_ms =
        expiry <= now
            ? 0
            : static_cast<int>(std::min<ngtcp2_tstamp>((expiry - now) / 1000000 + 1, 100));
    // Acknowledge after a burst of reads (each may hold many packets), so the
    // sender is neither left waiting on a whole window nor flooded with ACKs.
    // A slow reader takes one read (up to one batch of packets) per pause.
    int burst = options_.pause.count() > 0 ? 1 : kReadBurst;
    for (int i = 0; i < burst; ++i) {
      std::size_t segment = 0;
      ssize_t n = receive(segment);
      // Wait only when nothing is there yet: a poll per burst costs more than the read.
      if (n < 0 && i == 0) {
        pollfd pfd{fd_, POLLIN, 0};
        ::poll(&pfd, 1, timeout_ms);
        n = receive(segment);
      }
      if (n < 0) break;
      // With receive offload one read may hold several packets of `segment` bytes.
      ByteView datagrams(buffer_.data(), static_cast<std::size_t>(n));
      // Without a receive-offload size the whole read is one datagram.
      if (segment == 0) segment = datagrams.size();
      for (std::size_t at = 0; at < datagrams.size(); at += segment) {
        auto packet = datagrams.subspan(at, std::min(segment, datagrams.size() - at));
        // Once the handshake is done, datagrams longer than the limit are discarded unread.
        if (handshake_done_ && options_.drop_received_over &&
            packet.size() > *options_.drop_received_over) {
          continue;
        }
        ngtcp2_path p = path();
        ngtcp2_pkt_info info{};
        int rv = ngtcp2_conn_read_pkt(conn_, &p, &info, packet.data(), packet.size(), now_ns());
        if (rv != 0) return read_failure(rv);
        // Returns at once when the first stream closes, leaving later packets unread.
        if (complete_) return {};
      }
    }
    // Timers (loss recovery, idle timeout) are handled after reading; a failure here ends the run.
    if (ngtcp2_conn_get_expiry(conn_) <= now_ns()) {
      if (int rv = ngtcp2_conn_handle_expiry(conn_, now_ns()); rv != 0) {
        return fail(fmt::format("connection ended: {}", ngtcp2_strerror(rv)));
      }
    }
    return {};
  }

  // Reads into `buffer_` with room for one int control message; `segment` gets the offload size
  // when present and is otherwise left as it was. Returns -1 when no datagram is waiting.
  ssize_t receive(std::size_t& segment) {
    iovec iov{buffer_.data(), buffer_.size()};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd_, &msg, 0);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); n > 0 && c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
        int size = 0;
        std::memcpy(&size, CMSG_DATA(c), sizeof size);
        segment = static_cast<std::size_t>(size);
      }
    }
    return n;
  }

  // ngtcp2 passes the connection's user data, this client; lines over 512 bytes are cut short.
  static void on_log(void* self, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    static_cast<Client*>(self)->note_log(line);
  }

  // Keeps the error code of a CONNECTION_CLOSE the peer sent.
  void note_log(std::string_view line) {
    // Only received frames count; the code is the hex after "(0x" up to ")". Frame type 0x1d
    // within 22 characters of "CONNECTION_CLOSE(" marks an application close, else a transport
    // one.
    if (line.find(" rx ") == std::string_view::npos) return;
    auto frame = line.find("CONNECTION_CLOSE(");
    if (frame == std::string_view::npos) return;
    auto code = line.find("(0x", line.find("error_code=", frame));
    if (code == std::string_view::npos) return;
    bool application = line.substr(frame, 22).find("0x1d") != std::string_view::npos;
    auto end = line.find(')', code);
    peer_close_ = fmt::format("{} 0x{}", application ? "application error" : "transport error",
                              line.substr(code + 3, end - code - 3));
  }

  // The certificate mismatch wins, then a close the peer sent, then the library's own error.
  std::unexpected<Error> read_failure(int rv) {
    if (wrong_endpoint_) return fail("server certificate key is not the ticket's endpoint id");
    if (rv == NGTCP2_ERR_DRAINING && peer_close_) {
      return fail("closed by the endpoint: " + *peer_close_);
    }
    return fail(fmt::format("read: {}", ngtcp2_strerror(rv)));
  }

  // A nonzero status must stand alone as one byte; status 0 needs a full header, a body count
  // equal to its length and a hash equal to the ticket's. The body is empty unless `keep_body` was
  // set.
  Result<FetchReply> finish_reply() {
    if (reset_code_) {
      return fail(
          fmt::format("stream reset by the endpoint: application error {:#x}", *reset_code_));
    }
    if (header_.empty()) return fail("the stream ended without a status");
    FetchReply reply;
    reply.status = header_[0];
    if (reply.status != 0) {
      if (header_.size() != 1) return fail("a status reply carried more bytes");
      return reply;
    }
    if (header_.size() < kHeaderSize) return fail("short reply header");
    for (std::size_t i = 1; i < kHeaderSize; ++i) reply.size = (reply.size << 8) | header_[i];
    if (received_ != reply.size) return fail("reply length disagrees with its header");
    flush_hash();
    if (hasher_.finish() != ticket_.blob_hash) return fail("blob hash mismatch");
    reply.body = std::move(body_);
    return reply;
  }

  const FetchTicket& ticket_;
  const FetchOptions& options_;
  int fd_ = -1;
  // Storage big enough for either family's address.
  sockaddr_storage local_{}, remote_{};
  socklen_t local_len_ = 0, remote_len_ = 0;
  ngtcp2_conn* conn_ = nullptr;
  gnutls_session_t session_ = nullptr;
  gnutls_certificate_credentials_t credentials_ = nullptr;
  ngtcp2_crypto_conn_ref conn_ref_{};
  bool handshake_done_ = false;
  std::chrono::steady_clock::time_point handshake_at_;
  bool wrong_endpoint_ = false;
  std::optional<std::string> peer_close_;
  bool complete_ = false;
  std::optional<std::uint64_t> reset_code_;
  // The request streams, with how much of the request each has sent and whether its end.
  std::vector<std::int64_t> streams_;
  std::vector<std::size_t> request_offsets_;
  std::vector<bool> request_ended_;
  Bytes request_;
  std::chrono::steady_clock::time_point requested_at_;
  std::chrono::steady_clock::time_point next_request_at_;
  // 64 KiB, room for one offloaded batch of datagrams.
  std::array<std::uint8_t, 65536> buffer_;
  Bytes header_;
  std::uint64_t received_ = 0;
  Hasher hasher_;
  Bytes pending_hash_;
  Bytes body_;
};

}  // namespace

// One fresh connection per call.
Result<FetchReply> fetch_blob(const FetchTicket& ticket, const FetchOptions& options) {
  Client client(ticket, options);
  return client.run();
}

// An empty ticket and default options: only the packet is built, and nothing is sent.
Result<Bytes> client_initial(std::uint32_t version, Hello hello) {
  FetchTicket nobody;
  FetchOptions options;
  Client client(nobody, options);
  return client.first_initial(version, hello);
}

// A ticket that does not parse returns its parse error unchanged.
Result<FetchReply> fetch_blob(std::string_view ticket_text, const FetchOptions& options) {
  auto ticket = parse_fetch_ticket(ticket_text);
  if (!ticket) return std::unexpected(ticket.error());
  return fetch_blob(*ticket, options);
}

}  // namespace vesk::testing
