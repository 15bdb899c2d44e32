// Crowds from a few addresses against one honest peer: the blob endpoint shares its slots
// and its reply memory by peer network and address, so no crowd outnumbers a newcomer, the
// endpoint's own waits are not held against the peer that waits, and a closed connection
// holds nothing. Each runs with the attack going on, with short limits where the attack
// needs them to show in seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "blob_endpoint_kit.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using testing::Clock;
using testing::Crowd;
using testing::expect_mostly_served;
using testing::fetch_blob;
using testing::fetch_honestly;
using testing::FetchOptions;
using testing::heap_in_use;
using testing::never_acknowledging;
using testing::pattern_bytes;
using testing::sources;
using testing::Tally;

const auto kEightAddresses = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5",
                              "127.0.0.6", "127.0.0.7", "127.0.0.8", "127.0.0.9"};

// A reply budget that the never-acknowledging crowds below fill whole, as the faults need.
// Over loopback each of their connections holds about what its congestion window let out,
// some 1.3 MiB over 16 streams (8 of them held 10 MiB of the default 16 MiB, leaving room
// for everyone else), so 8 of them fill 4 MiB with room to spare.
constexpr std::size_t kHeldWhole = std::size_t{4} << 20;

class BlobEndpointSharesTest : public testing::BlobEndpointTest {
 protected:
  // A blob large enough that a reply holds memory for a while.
  FetchTicket large_ticket(std::size_t size) {
    auto ticket = make_fetch_ticket(*node_, pattern_bytes(size));
    EXPECT_TRUE(ticket) << ticket.error().message();
    return ticket ? *ticket : FetchTicket{};
  }

  static constexpr std::size_t kLarge = 8 << 20;

  // A node whose reply budget is kHeldWhole, and a blob of kLarge bytes for the crowds
  // that hold it and the honest peers beside them.
  FetchTicket open_held_whole() {
    quic::EndpointLimits limits;
    limits.reply_memory = kHeldWhole;
    open(limits);
    return large_ticket(kLarge);
  }
};

// Fault: every connection that waited for reply memory stayed in a queue, closed or not,
// with all its state, until memory came free: connections that asked and left while the
// budget was held took the process from 12 MB to 1.9 GB, and it stayed there.
TEST_F(BlobEndpointSharesTest, ClosedConnectionsKeepNoMemory) {
  auto large = open_held_whole();
  const std::size_t at_rest = heap_in_use();
  Crowd holders(large, never_acknowledging(16), sources({"127.0.0.2"}, 8));
  ASSERT_TRUE(holders.connected(8, 10s));
  std::this_thread::sleep_for(1s);  // their replies fill the budget
  const std::size_t holding = heap_in_use();
  FetchOptions leaving;
  leaving.close_after = 50ms;
  leaving.timeout = 5s;
  Crowd churn(large, leaving, sources({"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"}, 8));
  std::size_t peak = 0;
  for (auto until = Clock::now() + 10s; Clock::now() < until;) {
    peak = std::max(peak, heap_in_use());
    std::this_thread::sleep_for(100ms);
  }
  churn.stop();
  std::this_thread::sleep_for(2s);
  const std::size_t after = heap_in_use();
  holders.stop();
  EXPECT_GT(churn.ended()["closed by the client"], 100) << "the churn did not happen";
  constexpr std::size_t kBound = std::size_t{64} << 20;
  EXPECT_LT(peak - std::min(peak, at_rest), kBound) << "at rest " << at_rest << ", peak " << peak;
  EXPECT_LT(after - std::min(after, at_rest), kBound)
      << "at rest " << at_rest << ", after " << after;
  // Once the churn has gone, what is left beside the holders is their own coming and going,
  // as they are made to give memory back and connect again: 2 to 3 MiB here. A closed
  // connection kept costs some 110 KiB of heap, so a hundred or so kept would pass this;
  // the churn makes a thousand or more.
  constexpr std::size_t kLeftOver = std::size_t{16} << 20;
  EXPECT_LT(after - std::min(after, holding), kLeftOver)
      << "with the holders alone " << holding << ", after the churn " << after;
}

// Fault: an honest fetch that waited for the endpoint's memory counted as a connection that
// moves nothing, and gave its slot away (0x106) two seconds after it was let in: 0 of 60
// honest fetches were served while never-acknowledging crowds held every slot. A steady
// transfer beside them is never the one to go.
TEST_F(BlobEndpointSharesTest, AnHonestFetchWaitingForMemoryIsNotBlamedForIt) {
  quic::EndpointLimits limits;
  limits.max_connections = 16;
  limits.max_connections_per_address = 2;
  limits.reply_memory = 2 << 20;
  limits.evictable_after = 500ms;
  limits.give_back_after = 500ms;
  open(limits);
  constexpr std::size_t kMedium = 1 << 20;
  auto large = large_ticket(kLarge);
  auto medium = large_ticket(kMedium);
  Crowd crowd(large, never_acknowledging(2), sources(kEightAddresses, 2));
  ASSERT_TRUE(crowd.connected(16, 10s));
  auto attack = Clock::now();
  FetchOptions steady;
  steady.pause = 20ms;
  steady.keep_body = false;
  steady.watch_close = true;
  steady.source = "127.0.0.10";
  steady.timeout = 60s;
  Result<testing::FetchReply> transfer = fail("not run");
  std::thread reader([&] { transfer = fetch_blob(large, steady); });
  Tally tally = fetch_honestly(medium, kMedium, attack, 15s, 1s);
  reader.join();
  expect_mostly_served(tally);
  ASSERT_TRUE(transfer) << "the steady transfer: " << transfer.error().message();
  EXPECT_EQ(transfer->size, kLarge);
}

// Fault: each cheap request (a hash the store does not hold, every 1 to 1.8 s) counted as
// movement, so no connection of the crowd was ever the quietest, and every honest peer
// was refused while the crowd held all the slots.
TEST_F(BlobEndpointSharesTest, CheapRequestsDoNotKeepEverySlot) {
  quic::EndpointLimits limits;
  limits.max_connections = 16;
  limits.max_connections_per_address = 2;
  open(limits);
  Crowd crowd(ticket_, testing::asking_for_nothing(), sources(kEightAddresses, 2));
  ASSERT_TRUE(crowd.connected(16, 10s));
  auto attack = Clock::now();
  expect_mostly_served(fetch_honestly(ticket_, blob_.size(), attack, 12s, 500ms));
}

// Fault: reply memory was shared by connection, so eight never-acknowledging connections
// from one address held the whole budget, and honest fetches waited 12 s and 25 s for it.
TEST_F(BlobEndpointSharesTest, OneAddressHoldsNoMoreThanItsShareOfReplyMemory) {
  auto large = open_held_whole();
  Crowd crowd(large, never_acknowledging(16), sources({"127.0.0.2"}, 8));
  ASSERT_TRUE(crowd.connected(8, 10s));
  std::this_thread::sleep_for(1s);  // their replies fill the budget
  FetchOptions honest;
  honest.keep_body = false;
  honest.watch_close = true;
  honest.close_at_end = true;
  honest.timeout = 30s;
  // One after another, as the crowd takes back what each honest fetch leaves; the first
  // that waits too long ends the test rather than every one after it waiting as long.
  for (int i = 0; i < 7; ++i) {
    auto start = Clock::now();
    auto reply = fetch_blob(large, honest);
    ASSERT_TRUE(reply) << "fetch " << i << ": " << reply.error().message();
    EXPECT_EQ(reply->size, kLarge);
    ASSERT_LT(Clock::now() - start, 10s) << "fetch " << i;
  }
}

}  // namespace
}  // namespace vesk
