#pragma once

#include <ngtcp2/ngtcp2.h>

#include <string>

namespace vesk::quic {

// Who a peer is, for sharing out slots and reply memory: its network, and its address
// within that network. The port is left out, so one host's sockets all count as one peer.
//
// - IPv4: the network is the /24, the address the whole IPv4 address.
// - IPv6: the network is the /48 (the prefix a site is given, RFC 6177), the address the
//   /64 (one host commonly holds a whole /64).
// - An IPv6 link-local peer (fe80::/10) names its interface too, in both: the same
//   link-local prefix on two interfaces is two links.
//
// Keys of the two families never equal each other; an empty key is a peer of no known
// family (never seen from the endpoint's sockets).
struct PeerKey {
  std::string network;
  std::string address;
};

PeerKey peer_key(const ngtcp2_addr& address);

}  // namespace vesk::quic
