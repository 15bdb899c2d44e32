// The endpoint's packet path without sockets. Each input is a series of
// datagrams: arbitrary ones, a client's real Initial with mutated header
// fields (one with its transport parameters where the library cannot read
// them), and packets aimed at the connection that Initial opened.
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <sodium.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "endpoint_core.hpp"
#include "quic_endpoint/testing/client_kit.hpp"

namespace vesk::quic {
namespace {

constexpr std::size_t kIdLength = 18;

class DiscardSink : public DatagramSink {
 public:
  Sent send(const ngtcp2_path&, ByteView, std::size_t) override { return Sent::Done; }
  void wait_writable(std::function<void(bool)> ready) override { ready(false); }
  void send_last(const ngtcp2_path&, ByteView) override {}
};

class NoStreams : public ProtocolHandler {
 public:
  std::unique_ptr<StreamHandler> open_stream() override { return nullptr; }
};

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return in;
}

ngtcp2_conn* conn_of(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<ngtcp2_conn*>(ref->user_data);
}

// Hands the handshake bytes to QUIC with the ClientHello's transport parameters
// under the drafts' codepoint, as draft clients on other stacks send them.
int submit_as_draft(gnutls_session_t session, gnutls_record_encryption_level_t level,
                    gnutls_handshake_description_t type, const void* data, std::size_t length) {
  if (type == GNUTLS_HANDSHAKE_CHANGE_CIPHER_SPEC) return 0;
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  Bytes bytes(static_cast<const std::uint8_t*>(data),
              static_cast<const std::uint8_t*>(data) + length);
  if (type == GNUTLS_HANDSHAKE_CLIENT_HELLO) testing::move_transport_parameters(bytes);
  return ngtcp2_conn_submit_crypto_data(
             conn_of(ref), ngtcp2_crypto_gnutls_from_gnutls_record_encryption_level(level),
             bytes.data(), bytes.size()) == 0
             ? 0
             : -1;
}

// The first Initial of a real client (a ClientHello offering "test/1"), and its destination id.
struct ClientInitial {
  Bytes datagram;
  ngtcp2_cid dcid{};
};

ClientInitial make_client_initial(bool draft_parameters) {
  ClientInitial out;
  ngtcp2_cid scid{};
  out.dcid.datalen = scid.datalen = kIdLength;
  randombytes_buf(out.dcid.data, kIdLength);
  randombytes_buf(scid.data, kIdLength);
  ngtcp2_callbacks cb = testing::client_crypto_callbacks();
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = 1 << 20;
  params.initial_max_data = 1 << 20;
  sockaddr_in local = loopback(50000), remote = loopback(4433);
  ngtcp2_path path{{reinterpret_cast<sockaddr*>(&local), sizeof local},
                   {reinterpret_cast<sockaddr*>(&remote), sizeof remote},
                   nullptr};
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t session = nullptr;
  gnutls_certificate_credentials_t credentials = nullptr;
  ngtcp2_crypto_conn_ref ref{conn_of, nullptr};
  if (ngtcp2_conn_client_new(&conn, &out.dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings,
                             &params, nullptr, nullptr) != 0) {
    std::abort();
  }
  ref.user_data = conn;
  gnutls_certificate_allocate_credentials(&credentials);
  gnutls_init(&session, GNUTLS_CLIENT);
  gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>("test/1")), 6};
  ngtcp2_crypto_gnutls_configure_client_session(session);
  gnutls_priority_set_direct(session, "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE",
                             nullptr);
  gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials);
  gnutls_alpn_set_protocols(session, &alpn, 1, GNUTLS_ALPN_MANDATORY);
  gnutls_session_set_ptr(session, &ref);
  ngtcp2_conn_set_tls_native_handle(conn, session);
  if (draft_parameters) gnutls_handshake_set_read_function(session, submit_as_draft);
  out.datagram.resize(1452);
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info info{};
  auto n = ngtcp2_conn_write_pkt(conn, &ps.path, &info, out.datagram.data(), out.datagram.size(),
                                 quic_now());
  if (n <= 0) std::abort();
  out.datagram.resize(static_cast<std::size_t>(n));
  ngtcp2_conn_del(conn);
  gnutls_deinit(session);
  gnutls_certificate_free_credentials(credentials);
  return out;
}

struct Fixture {
  Fixture()
      : identity(*EndpointIdentity::generate()),
        initial(make_client_initial(false)),
        draft_initial(make_client_initial(true)) {
    io.stop();  // never run: every call happens on this thread, as on the strand
  }
  asio::io_context io;
  std::shared_ptr<EndpointIdentity> identity;
  ClientInitial initial;
  ClientInitial draft_initial;
};

Fixture& fixture() {
  static Fixture* made = new Fixture();
  return *made;
}

// Reads the input as a series of commands, each a kind byte and a two-byte length.
class Commands {
 public:
  Commands(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}

  bool next(std::uint8_t& kind, ByteView& body) {
    if (rest_.size() < 3) return false;
    kind = rest_[0];
    std::size_t length = (std::size_t{rest_[1]} << 8) | rest_[2];
    rest_ = rest_.subspan(3);
    length = std::min(length, rest_.size());
    body = rest_.first(length);
    rest_ = rest_.subspan(length);
    return true;
  }

 private:
  ByteView rest_;
};

// The client's Initial with each (offset, value) pair of `edits` xored into its
// first bytes (header fields: type, version, id lengths, token, length), and
// cut short when the first edit byte says so.
Bytes mutated_initial(const ClientInitial& initial, ByteView edits) {
  Bytes out = initial.datagram;
  for (std::size_t i = 0; i + 1 < edits.size(); i += 2) {
    out[edits[i] % 64] ^= edits[i + 1];
  }
  if (!edits.empty() && (edits[0] & 0x80) != 0) out.resize(out.size() - (edits[0] & 0x7f));
  return out;
}

// A long-header packet of version 1 for the connection the Initial opened. Made at its
// full size and then filled: g++ 12 takes an insert at the end of a vector made from a list
// for a write past its end (-Wstringop-overflow), a false alarm.
Bytes aimed_packet(const ClientInitial& initial, ByteView body) {
  const std::size_t id_length = initial.dcid.datalen;
  const ByteView rest = body.empty() ? body : body.subspan(1);
  Bytes out(6 + id_length + rest.size());
  out[0] = static_cast<std::uint8_t>(0xc0 | (body.empty() ? 0 : body[0] & 0x3f));
  out[1] = out[2] = out[3] = 0;
  out[4] = 1;
  out[5] = static_cast<std::uint8_t>(id_length);
  std::copy_n(initial.dcid.data, id_length, out.begin() + 6);
  std::copy(rest.begin(), rest.end(), out.begin() + 6 + static_cast<std::ptrdiff_t>(id_length));
  return out;
}

}  // namespace
}  // namespace vesk::quic

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vesk::quic;
  auto& f = fixture();
  EndpointLimits limits;
  // Small limits, so Retry and refusals come within reach of short inputs.
  limits.half_open_before_retry = 2;
  limits.max_connections = 4;
  limits.max_connections_per_address = 2;
  auto core = std::make_shared<EndpointCore>(f.io, f.identity,
                                             std::vector<std::unique_ptr<UdpSocket>>{}, limits);
  core->set_protocols({{"test/1", std::make_shared<NoStreams>()}});
  DiscardSink sink;
  sockaddr_in local = loopback(4433);
  Commands commands(data, size);
  std::uint8_t kind = 0;
  vesk::ByteView body;
  while (commands.next(kind, body)) {
    sockaddr_in remote = loopback(static_cast<std::uint16_t>(50000 + (kind >> 4)));
    ReceivedPath path;
    std::memcpy(&path.local, &local, sizeof local);
    std::memcpy(&path.remote, &remote, sizeof remote);
    path.local_len = path.remote_len = sizeof local;
    vesk::Bytes datagram;
    switch (kind & 0x3) {
      case 0:
        datagram.assign(body.begin(), body.end());
        break;
      case 1:
        datagram = mutated_initial(f.initial, body);
        break;
      case 2:
        datagram = (kind & 0x4) != 0 ? f.draft_initial.datagram : f.initial.datagram;
        break;
      default:
        datagram = aimed_packet(f.initial, body);
        break;
    }
    core->receive(sink, path, datagram);
  }
  core->shutdown();
  // Let the connections' pending timers and writes see the shutdown and let go of them.
  f.io.restart();
  f.io.poll();
  f.io.stop();
  return 0;
}
