// Crowds of more addresses than the blob endpoint has slots, from one network or from many,
// against honest peers: a peer's claim is what it takes, so asking for what it never takes
// holds no slot and acknowledging nothing keeps no connection past the idle bound, and
// networks share before addresses, so no crowd of addresses outnumbers a newcomer's
// network. Each runs with the attack going on.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "blob_endpoint_kit.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using testing::Clock;
using testing::Crowd;
using testing::fetch_blob;
using testing::FetchOptions;
using testing::heap_in_use;
using testing::pattern_bytes;

// More peers than the endpoint's 128 slots.
constexpr int kCrowd = 130;

// The IPv6 site the crowds below send from, routed to loopback for the test.
constexpr const char* kSite = "2001:db8:100::/48";

// `count` IPv6 addresses of the site, each in a /64 of its own.
std::vector<std::string> site_networks(int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(fmt::format("2001:db8:100:{:x}::1", 1 + i));
  return out;
}

struct CrowdCase {
  const char* name;
  std::vector<std::string> crowd;
  int family;                 // the crowd's and the honest peer's
  std::string honest_source;  // the system's choice (127.0.0.1 or ::1) when empty
};

void PrintTo(const CrowdCase& c, std::ostream* out) {
  *out << c.name;
}

class CrowdsAskingForNothing : public testing::BlobEndpointTest,
                               public ::testing::WithParamInterface<CrowdCase> {};

// Fault: each request received whole, answered "not found", counted as movement, so a crowd
// of 130 addresses asking every second or so was never quiet, every trade with a newcomer
// was even, and 0 of 15 honest probes got in while it held all 128 slots; a site's /48
// counted as 65,536 peers.
TEST_P(CrowdsAskingForNothing, KeepNoSlotFromAnHonestPeer) {
  const CrowdCase& c = GetParam();
  std::optional<testing::LocalPrefix> site;
  if (c.family == AF_INET6) {
    site.emplace(kSite);
    if (!site->ready()) GTEST_SKIP() << "cannot route " << kSite << " to loopback here";
  }
  open({});
  FetchOptions cheap = testing::asking_for_nothing();
  cheap.family = c.family;
  Crowd crowd(ticket_, cheap, c.crowd);
  ASSERT_TRUE(crowd.connected(128, 30s)) << "the crowd did not fill the endpoint";
  auto attack = Clock::now();
  FetchOptions honest;
  honest.family = c.family;
  honest.source = c.honest_source;
  testing::expect_mostly_served(
      testing::fetch_honestly(ticket_, blob_.size(), attack, 15s, 500ms, honest));
}

INSTANTIATE_TEST_SUITE_P(
    Crowds, CrowdsAskingForNothing,
    ::testing::Values(CrowdCase{"AddressesOfOneNetwork", testing::one_network(kCrowd), AF_INET, ""},
                      CrowdCase{"AddressesEachInANetworkOfItsOwn", testing::own_networks(kCrowd),
                                AF_INET, ""},
                      // The honest peer comes from a new address of the crowd's own network: its
                      // addresses share as networks do.
                      CrowdCase{"AddressesOfTheHonestPeersNetwork", testing::one_network(kCrowd),
                                AF_INET, "127.0.1.200"},
                      CrowdCase{"SlashSixtyFoursOfOneSite", site_networks(kCrowd), AF_INET6, ""}),
    [](const auto& info) { return std::string(info.param.name); });

class BlobEndpointNetworksTest : public testing::BlobEndpointTest {};

// A crowd of one network that takes data, slowly and steadily, as real clients would, still
// gives way at once to a peer from a network that holds nothing.
TEST_F(BlobEndpointNetworksTest, ANetworkTakingDataGivesWayToAnotherNetwork) {
  open({});
  auto large = make_fetch_ticket(*node_, pattern_bytes(4 << 20));
  ASSERT_TRUE(large) << large.error().message();
  FetchOptions slow;
  slow.pause = 50ms;
  slow.timeout = 120s;
  Crowd readers(*large, slow, testing::one_network(kCrowd));
  ASSERT_TRUE(readers.connected(128, 30s));
  auto attack = Clock::now();
  auto tally = testing::fetch_honestly(ticket_, blob_.size(), attack, 10s, 1s);
  ASSERT_TRUE(tally.first_served) << (tally.failures.empty() ? "" : tally.failures.front());
  EXPECT_LT(*tally.first_served, 45s);
  auto ended = readers.ended();
  EXPECT_EQ(ended.count(testing::closed_with(quic::kIdleCloseCode)), 0u)
      << "a reader taking data was closed as idle";
}

// Fault: a peer's streams waiting for reply memory its own address held moved its
// connection each time one of them was given some, so 100 connections of 16 streams that
// never acknowledged a byte lived up to 401 s against an idle time of 30 s.
TEST_F(BlobEndpointNetworksTest, PeersThatTakeNothingAreClosedWithinTheIdleBound) {
  quic::EndpointLimits limits;
  limits.idle_timeout = 3s;
  limits.request_timeout = 2s;
  limits.give_back_after = 1s;
  open(limits);
  auto large = make_fetch_ticket(*node_, pattern_bytes(8 << 20));
  ASSERT_TRUE(large) << large.error().message();
  const std::size_t at_rest = heap_in_use();
  testing::Holders holders(*large, testing::never_acknowledging(16), testing::one_network(100));
  ASSERT_TRUE(holders.connected(10s));
  std::size_t peak = 0;
  for (auto until = Clock::now() + 3s; Clock::now() < until;) {
    peak = std::max(peak, heap_in_use());
    std::this_thread::sleep_for(100ms);
  }
  // The stated bound after the last movement (the handshake here): the idle time, a request
  // still arriving, its grace, and a wait owed memory that others hold without taking it.
  const auto bound =
      limits.idle_timeout + limits.request_timeout + limits.request_grace + limits.give_back_after;
  for (const auto& outcome : holders.outcomes()) {
    EXPECT_TRUE(outcome.message == testing::closed_with(quic::kIdleCloseCode) ||
                outcome.message == testing::closed_with(quic::kMemoryReclaimedCode))
        << outcome.message;
    // Every handshake finished within the 10 s waited for above.
    EXPECT_LT(outcome.after, 10s + bound + 2s) << outcome.message;
  }
  constexpr std::size_t kBound = std::size_t{64} << 20;
  EXPECT_LT(peak - std::min(peak, at_rest), kBound) << "at rest " << at_rest << ", peak " << peak;
  expect_served(10s, "after the holders");
}

// Honest clients behind one address (a household behind its router) are all served while a
// crowd of many addresses asks for nothing; each comes again if its address was at its cap.
TEST_F(BlobEndpointNetworksTest, HonestClientsBehindOneAddressAreAllServedBesideACrowd) {
  open({});
  Crowd crowd(ticket_, testing::asking_for_nothing(), testing::one_network(kCrowd));
  ASSERT_TRUE(crowd.connected(128, 30s));
  constexpr int kHonest = 24;
  std::vector<std::string> outcomes(kHonest);
  std::vector<std::thread> clients;
  for (int i = 0; i < kHonest; ++i) {
    clients.emplace_back([&, i] {
      FetchOptions honest;
      honest.timeout = 10s;
      honest.watch_close = true;
      honest.close_at_end = true;
      for (auto until = Clock::now() + 45s; Clock::now() < until;) {
        auto reply = fetch_blob(ticket_, honest);
        if (reply && reply->body == blob_) {
          outcomes[static_cast<std::size_t>(i)] = "served";
          return;
        }
        outcomes[static_cast<std::size_t>(i)] = reply ? "wrong body" : reply.error().message();
        std::this_thread::sleep_for(200ms);
      }
    });
  }
  for (auto& client : clients) client.join();
  for (int i = 0; i < kHonest; ++i) EXPECT_EQ(outcomes[static_cast<std::size_t>(i)], "served") << i;
}

// An honest reader that takes data slowly is never the one to go, while a crowd of networks
// that never acknowledge a byte keep coming back and taking what they can.
TEST_F(BlobEndpointNetworksTest, AnHonestSlowReaderIsNeverClosed) {
  open({});
  constexpr std::size_t kLarge = 8 << 20;
  auto large = make_fetch_ticket(*node_, pattern_bytes(kLarge));
  ASSERT_TRUE(large) << large.error().message();
  Crowd crowd(*large, testing::never_acknowledging(4), testing::own_networks(kCrowd));
  ASSERT_TRUE(crowd.connected(128, 30s));
  FetchOptions slow;
  slow.pause = 20ms;
  slow.keep_body = false;
  slow.watch_close = true;
  slow.timeout = 90s;
  // While every slot is young, none gives way: the reader comes again until it is let in.
  const std::string refused = "closed by the endpoint: transport error 0x2";
  auto transfer = fetch_blob(*large, slow);
  for (auto until = Clock::now() + 30s;
       !transfer && transfer.error().message() == refused && Clock::now() < until;) {
    std::this_thread::sleep_for(200ms);
    transfer = fetch_blob(*large, slow);
  }
  ASSERT_TRUE(transfer) << transfer.error().message();
  EXPECT_EQ(transfer->size, kLarge);
}

}  // namespace
}  // namespace vesk
