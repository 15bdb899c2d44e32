#pragma once

#include <cstdint>
#include <set>

#include "quic_endpoint/socket_addr.hpp"

namespace vesk::quic {

// The addresses of the machine's interfaces that are up, each with `port`:
// IPv4 ones when `ipv4`, IPv6 ones (with the interface as scope id for
// link-local addresses) when `ipv6`. Never an unspecified address.
std::set<SocketAddr> interface_addresses(std::uint16_t port, bool ipv4, bool ipv6);

}  // namespace vesk::quic
