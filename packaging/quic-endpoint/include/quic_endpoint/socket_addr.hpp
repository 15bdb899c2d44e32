#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

struct sockaddr;

namespace vesk {

// An IPv4 socket address. The defaulted order compares the address bytes in
// network order (the same as comparing the address as a 32-bit number), then the port.
struct SocketAddrV4 {
  std::array<std::uint8_t, 4> ip{};
  std::uint16_t port = 0;

  friend auto operator<=>(const SocketAddrV4&, const SocketAddrV4&) = default;
};

// An IPv6 socket address, ordered by address bytes, port, flow information, scope id.
struct SocketAddrV6 {
  std::array<std::uint8_t, 16> ip{};
  std::uint16_t port = 0;
  std::uint32_t flowinfo = 0;
  std::uint32_t scope_id = 0;

  friend auto operator<=>(const SocketAddrV6&, const SocketAddrV6&) = default;
};

// Every IPv4 address orders before every IPv6 address (the variant's index comes first).
using SocketAddr = std::variant<SocketAddrV4, SocketAddrV6>;

// None for address families other than IPv4 and IPv6.
std::optional<SocketAddr> socket_addr_from(const sockaddr* address);

// "192.0.2.1:443" or "[::1]:80" (with "%scope" when the scope id is set).
std::string socket_addr_text(const SocketAddr& address);

}  // namespace vesk
