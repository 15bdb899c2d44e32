#include "peer_key.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace vesk::quic {

std::string peer_key(const ngtcp2_addr& address) {
  if (address.addr == nullptr) return {};
  if (address.addr->sa_family == AF_INET && address.addrlen >= sizeof(sockaddr_in)) {
    sockaddr_in in{};
    std::memcpy(&in, address.addr, sizeof in);
    return std::string("4") + std::string(reinterpret_cast<const char*>(&in.sin_addr), 4);
  }
  if (address.addr->sa_family == AF_INET6 && address.addrlen >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, address.addr, sizeof in6);
    return std::string("6") + std::string(reinterpret_cast<const char*>(&in6.sin6_addr), 8);
  }
  return {};
}

}  // namespace vesk::quic
