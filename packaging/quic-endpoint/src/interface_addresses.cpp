/*
 * Lists the addresses of up interfaces from getifaddrs, drops unspecified ones and ones of an
 * unwanted family, and stamps each with the given port.
 */
#include "interface_addresses.hpp"

#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>

namespace vesk::quic {
namespace {

bool unspecified(const SocketAddr& address) {
  return std::visit(
      [](const auto& a) {
        return std::all_of(a.ip.begin(), a.ip.end(), [](auto b) { return b == 0; });
      },
      address);
}

}  // namespace

std::set<SocketAddr> interface_addresses(std::uint16_t port, bool ipv4, bool ipv6) {
  std::set<SocketAddr> out;
  ifaddrs* list = nullptr;
  // Where the list cannot be read, the result is empty rather than an error.
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if ((entry->ifa_flags & IFF_UP) == 0) continue;
    auto address = socket_addr_from(entry->ifa_addr);
    if (!address || unspecified(*address)) continue;
    if (auto* v4 = std::get_if<SocketAddrV4>(&*address)) {
      if (!ipv4) continue;
      v4->port = port;
    } else {
      if (!ipv6) continue;
      std::get<SocketAddrV6>(*address).port = port;
    }
    out.insert(*address);
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace vesk::quic
