/*
 * Converts system socket addresses to SocketAddr and formats a SocketAddr as text: IPv4 as
 * address:port, IPv6 in brackets with a %scope only when its scope id is nonzero, as in
 * [fe80::1%2]:443.
 */
#include "quic_endpoint/socket_addr.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include <fmt/format.h>

namespace vesk {
namespace {

std::string ip_text(int family, const void* bytes) {
  // Sized for the longest IPv6 text and zeroed.
  char buffer[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(family, bytes, buffer, sizeof buffer);
  return buffer;
}

}  // namespace

std::optional<SocketAddr> socket_addr_from(const sockaddr* address) {
  if (address == nullptr) return std::nullopt;
  // Each family is copied into its own struct before its fields are read, with port and flow info
  // turned from network to host order; any other family, like null, gives nullopt.
  if (address->sa_family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, address, sizeof in);
    SocketAddrV4 v4;
    std::memcpy(v4.ip.data(), &in.sin_addr, 4);
    v4.port = ntohs(in.sin_port);
    return v4;
  }
  if (address->sa_family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, address, sizeof in6);
    SocketAddrV6 v6;
    std::memcpy(v6.ip.data(), &in6.sin6_addr, 16);
    v6.port = ntohs(in6.sin6_port);
    v6.flowinfo = ntohl(in6.sin6_flowinfo);
    v6.scope_id = in6.sin6_scope_id;
    return v6;
  }
  return std::nullopt;
}

std::string socket_addr_text(const SocketAddr& address) {
  if (const auto* v4 = std::get_if<SocketAddrV4>(&address)) {
    return fmt::format("{}:{}", ip_text(AF_INET, v4->ip.data()), v4->port);
  }
  const auto& v6 = std::get<SocketAddrV6>(address);
  std::string scope = v6.scope_id != 0 ? fmt::format("%{}", v6.scope_id) : "";
  return fmt::format("[{}{}]:{}", ip_text(AF_INET6, v6.ip.data()), scope, v6.port);
}

}  // namespace vesk
