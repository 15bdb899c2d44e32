// Which peers share one network and one address: an IPv4 /24 and address, an IPv6 /48 and
// /64, and a link-local peer by its interface too.
#include "peer_key.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vesk::quic {
namespace {

// The text is parsed as IPv4 first, then as IPv6; if neither parses, the EXPECT fails. The port,
// and for IPv6 the scope id, are set before the key is derived.
PeerKey key_of(const std::string& text, std::uint32_t scope = 0, std::uint16_t port = 443) {
  sockaddr_storage storage{};
  // The length starts at 0 and is set to the size of whichever family's struct is filled.
  ngtcp2_addr address{reinterpret_cast<sockaddr*>(&storage), 0};
  sockaddr_in in{};
  sockaddr_in6 in6{};
  if (inet_pton(AF_INET, text.c_str(), &in.sin_addr) == 1) {
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    // The storage was zeroed, so any bytes past the copied struct stay zero.
    std::memcpy(&storage, &in, sizeof in);
    address.addrlen = sizeof in;
  } else {
    EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &in6.sin6_addr), 1) << text;
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    in6.sin6_scope_id = scope;
    std::memcpy(&storage, &in6, sizeof in6);
    address.addrlen = sizeof in6;
  }
  return peer_key(address);
}

TEST(PeerKeyTest, PeersShareANetworkAndAnAddressAsTheirPrefixesSay) {
  struct Case {
    const char* name;
    PeerKey a;
    PeerKey b;
    bool same_network;
    bool same_address;
  };
  // In the first case only the port differs, which shows that ports play no part in either key. In
  // the last case the bytes match but the families differ.
  const std::vector<Case> cases = {
      {"two ports of one IPv4 address", key_of("192.0.2.7", 0, 1), key_of("192.0.2.7", 0, 2), true,
       true},
      {"two IPv4 addresses of one /24", key_of("192.0.2.7"), key_of("192.0.2.200"), true, false},
      {"IPv4 addresses of neighbouring /24s", key_of("192.0.2.7"), key_of("192.0.3.7"), false,
       false},
      {"two hosts of one IPv6 /64", key_of("2001:db8:1:2::1"), key_of("2001:db8:1:2:ffff::9"), true,
       true},
      // Fault: a site's /48 counted as 65,536 peers, more than every slot.
      {"two /64s of one IPv6 /48", key_of("2001:db8:1:2::1"), key_of("2001:db8:1:ffff::1"), true,
       false},
      {"neighbouring IPv6 /48s", key_of("2001:db8:1::1"), key_of("2001:db8:2::1"), false, false},
      // Fault: link-local peers on different interfaces counted as one.
      {"one link-local prefix on two interfaces", key_of("fe80::1", 2), key_of("fe80::1", 3), false,
       false},
      {"two link-local hosts on one interface", key_of("fe80::1", 2), key_of("fe80::2", 2), true,
       true},
      {"an IPv4 address and the IPv6 one that spells its bytes", key_of("192.0.2.7"),
       key_of("c000:207::"), false, false},
  };
  // Keys are compared field by field with `==`, so the network and the address are checked
  // independently.
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.network == c.b.network, c.same_network) << c.name;
    EXPECT_EQ(c.a.address == c.b.address, c.same_address) << c.name;
  }
}

}  // namespace
}  // namespace vesk::quic
