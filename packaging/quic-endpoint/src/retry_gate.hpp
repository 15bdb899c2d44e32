#pragma once

#include <ngtcp2/ngtcp2.h>

#include <array>
#include <cstdint>
#include <variant>
#include <vector>

#include "quic_endpoint/endpoint_limits.hpp"
#include "support/core/bytes.hpp"

namespace vesk::quic {

// The endpoint's load as the gate sees it when a packet matches no connection.
struct GateLoad {
  bool accepting = false;  // some protocol is offered and the endpoint is open
  std::size_t connections = 0;
  // Every slot is taken, and a connection can give way to this peer (slot_to_take).
  bool can_evict = false;
  std::size_t half_open = 0;  // handshakes not finished yet
  std::size_t from_peer = 0;  // connections counted against the sender's address
};

// Open a connection for this client Initial.
struct Admit {
  ngtcp2_pkt_hd header{};
  // The destination id of the client's very first Initial.
  ngtcp2_cid original_dcid{};
  // The client came back with a Retry token: its address is its own.
  bool validated = false;
  ngtcp2_cid retry_scid{};
};

// Answer with this datagram and keep nothing.
struct Answer {
  std::vector<std::uint8_t> datagram;
};

// Drop the packet.
struct Ignore {};

using Verdict = std::variant<Ignore, Answer, Admit>;

// Decides, without keeping any state, what becomes of a packet that belongs to no
// connection. Only QUIC version 1 is spoken: a packet of another version gets a Version
// Negotiation packet. A client Initial of version 1 is refused at once when every slot is
// taken and none can give way. Otherwise the Retry check applies: while every slot is
// taken, while many handshakes are unfinished, or when the peer's address already holds
// all the connections it may, the peer must first prove that the address is its own by
// coming back with a Retry token (made with a secret drawn for this run). A peer that has
// proved it and is still at its cap is refused; one that has proved it while every slot
// is taken is let in, and the endpoint frees a slot for it. So forged sources never make
// a connection give way.
class RetryGate {
 public:
  explicit RetryGate(const EndpointLimits& limits);

  // For a long-header packet of any version but 1; `ids` as decoded by
  // ngtcp2_pkt_decode_version_cid.
  Verdict negotiate_version(const ngtcp2_version_cid& ids, std::size_t datagram_size) const;

  // For a version-1 packet that matched no connection.
  Verdict admit(ByteView datagram, const ngtcp2_addr& remote, const GateLoad& load,
                ngtcp2_tstamp now) const;

 private:
  Verdict retry(const ngtcp2_pkt_hd& header, const ngtcp2_addr& remote, ngtcp2_tstamp now) const;

  const EndpointLimits& limits_;
  std::array<std::uint8_t, 32> token_secret_{};
};

}  // namespace vesk::quic
