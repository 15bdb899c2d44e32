#pragma once

#include <ngtcp2/ngtcp2.h>

#include <string>

namespace vesk::quic {

// What the per-address connection cap counts by: an IPv4 address, or the /64
// network of an IPv6 one (one host commonly holds a whole /64). The port is
// left out, so one host's sockets all count as one peer.
std::string peer_key(const ngtcp2_addr& address);

}  // namespace vesk::quic
