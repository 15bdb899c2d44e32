#include "retry_gate.hpp"

#include <ngtcp2/ngtcp2_crypto.h>
#include <sodium.h>

#include "connection_id.hpp"

namespace vesk::quic {
namespace {

// Room for any stateless reply: Version Negotiation with the longest ids, a
// Retry, a CONNECTION_CLOSE in an Initial.
constexpr std::size_t kReplyRoom = 1200;

// A CONNECTION_CLOSE with a transport error code, in an Initial packet keyed
// by the client's own ids, so the client learns at once.
Verdict close_with(const ngtcp2_pkt_hd& header, std::uint64_t code) {
  std::vector<std::uint8_t> out(kReplyRoom);
  auto n = ngtcp2_crypto_write_connection_close(out.data(), out.size(), header.version,
                                                &header.scid, &header.dcid, code, nullptr, 0);
  if (n <= 0) return Ignore{};
  out.resize(static_cast<std::size_t>(n));
  return Answer{std::move(out)};
}

}  // namespace

RetryGate::RetryGate(const EndpointLimits& limits) : limits_(limits) {
  randombytes_buf(token_secret_.data(), token_secret_.size());
}

Verdict RetryGate::negotiate_version(const ngtcp2_version_cid& ids,
                                     std::size_t datagram_size) const {
  // Version 0 is itself a Version Negotiation packet; a datagram shorter than
  // a client's first one gets nothing, so no reply is ever larger than its cause.
  if (ids.version == 0 || datagram_size < NGTCP2_MAX_UDP_PAYLOAD_SIZE) return Ignore{};
  const std::uint32_t supported[] = {NGTCP2_PROTO_VER_V1};
  std::vector<std::uint8_t> out(kReplyRoom);
  auto n = ngtcp2_pkt_write_version_negotiation(
      out.data(), out.size(), static_cast<std::uint8_t>(randombytes_random()), ids.scid,
      ids.scidlen, ids.dcid, ids.dcidlen, supported, 1);
  if (n <= 0) return Ignore{};
  out.resize(static_cast<std::size_t>(n));
  return Answer{std::move(out)};
}

Verdict RetryGate::admit(ByteView datagram, const ngtcp2_addr& remote, const GateLoad& load,
                         ngtcp2_tstamp now) const {
  ngtcp2_pkt_hd header{};
  // Anything but a client's Initial of version 1 (0-RTT that overtook its
  // Initial included) opens nothing.
  if (ngtcp2_accept(&header, datagram.data(), datagram.size()) != 0 ||
      header.version != NGTCP2_PROTO_VER_V1 || !load.accepting) {
    return Ignore{};
  }
  bool full = load.connections >= limits_.max_connections;
  if (full && !load.can_evict) return close_with(header, NGTCP2_CONNECTION_REFUSED);
  bool has_retry_token =
      header.token.len > 0 && header.token.base[0] == NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY;
  if (has_retry_token) {
    Admit admit{header, {}, true, header.dcid};
    auto lifetime =
        static_cast<ngtcp2_duration>(limits_.retry_token_lifetime.count()) * NGTCP2_SECONDS;
    if (ngtcp2_crypto_verify_retry_token(&admit.original_dcid, header.token.base, header.token.len,
                                         token_secret_.data(), token_secret_.size(), header.version,
                                         remote.addr, remote.addrlen, &header.dcid, lifetime,
                                         now) != 0) {
      return close_with(header, NGTCP2_INVALID_TOKEN);
    }
    if (load.from_peer >= limits_.max_connections_per_address) {
      return close_with(header, NGTCP2_CONNECTION_REFUSED);
    }
    return admit;
  }
  // A peer at its cap is asked to prove its address first, so that Initials
  // forged with someone else's address cannot get that address refused; so is every
  // peer while the slots are all taken, so that forged ones cannot end a connection.
  if (full || load.half_open >= limits_.half_open_before_retry ||
      load.from_peer >= limits_.max_connections_per_address) {
    return retry(header, remote, now);
  }
  return Admit{header, header.dcid, false, {}};
}

Verdict RetryGate::retry(const ngtcp2_pkt_hd& header, const ngtcp2_addr& remote,
                         ngtcp2_tstamp now) const {
  ngtcp2_cid scid{};
  scid.datalen = kConnectionIdLength;
  randombytes_buf(scid.data, scid.datalen);
  std::uint8_t token[NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN];
  auto length = ngtcp2_crypto_generate_retry_token(
      token, token_secret_.data(), token_secret_.size(), header.version, remote.addr,
      remote.addrlen, &scid, &header.dcid, now);
  if (length < 0) return Ignore{};
  std::vector<std::uint8_t> out(kReplyRoom);
  auto n = ngtcp2_crypto_write_retry(out.data(), out.size(), header.version, &header.scid, &scid,
                                     &header.dcid, token, static_cast<std::size_t>(length));
  if (n <= 0) return Ignore{};
  out.resize(static_cast<std::size_t>(n));
  return Answer{std::move(out)};
}

}  // namespace vesk::quic
