/*
 * Builds a peer's keys as a family tag followed by leading bytes of its IP: fewer for the network,
 * more for the address.
 */
#include "peer_key.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>

namespace vesk::quic {
namespace {

constexpr std::size_t kV4NetworkBytes = 3;  // /24
constexpr std::size_t kV6NetworkBytes = 6;  // /48
constexpr std::size_t kV6AddressBytes = 8;  // /64

std::string bytes_of(char family, const void* address, std::size_t count) {
  std::string key(1, family);
  key.append(static_cast<const char*>(address), count);
  return key;
}

bool link_local(const in6_addr& address) {
  return address.s6_addr[0] == 0xfe && (address.s6_addr[1] & 0xc0) == 0x80;
}

}  // namespace

PeerKey peer_key(const ngtcp2_addr& address) {
  if (address.addr == nullptr) return {};
  // The length check keeps memcpy within the sockaddr that was given; a shorter one falls through
  // to the empty key.
  if (address.addr->sa_family == AF_INET && address.addrlen >= sizeof(sockaddr_in)) {
    sockaddr_in in{};
    std::memcpy(&in, address.addr, sizeof in);
    return {bytes_of('4', &in.sin_addr, kV4NetworkBytes), bytes_of('4', &in.sin_addr, 4)};
  }
  if (address.addr->sa_family == AF_INET6 && address.addrlen >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, address.addr, sizeof in6);
    PeerKey key{bytes_of('6', &in6.sin6_addr, kV6NetworkBytes),
                bytes_of('6', &in6.sin6_addr, kV6AddressBytes)};
    if (link_local(in6.sin6_addr)) {
      // The scope id is appended in host byte order, four raw bytes.
      std::uint32_t scope = in6.sin6_scope_id;
      key.network.append(reinterpret_cast<const char*>(&scope), sizeof scope);
      key.address.append(reinterpret_cast<const char*>(&scope), sizeof scope);
    }
    return key;
  }
  return {};
}

}  // namespace vesk::quic
