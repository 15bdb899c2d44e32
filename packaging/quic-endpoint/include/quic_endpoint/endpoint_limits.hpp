#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vesk::quic {

// What one endpoint allows its peers. docs/blob-protocol.md lists these values.
struct EndpointLimits {
  std::size_t max_connections = 128;
  // Connections from one peer address at once (an IPv4 address, or the /64
  // network of an IPv6 one, since one host commonly holds a whole /64), so no
  // single peer can take every slot.
  std::size_t max_connections_per_address = 16;
  // Once this many handshakes are unfinished, a new peer must first prove
  // its address with a Retry round trip: forged sources then hold no state.
  std::size_t half_open_before_retry = 16;
  // How long a Retry token stays good.
  std::chrono::seconds retry_token_lifetime{10};
  std::uint64_t max_streams_per_connection = 16;
  // A request is one hash; this leaves room and no more.
  std::uint64_t max_request_bytes = 64;
  std::chrono::seconds idle_timeout{30};
  std::chrono::seconds handshake_timeout{10};
};

// The application error code of the CONNECTION_CLOSE every connection gets
// when the endpoint shuts down (Ctrl-C on the serving command).
inline constexpr std::uint64_t kEndpointShutdownCode = 0x102;

}  // namespace vesk::quic
