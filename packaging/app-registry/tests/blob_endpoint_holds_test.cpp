// Peers that hold what the blob endpoint gives without using it: connections kept up by
// PINGs alone, requests that never end, replies never read, and forged Initials taking
// the last slots. Each runs with short limits, while an honest client asks for a blob.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "app_registry/blob_node.hpp"
#include "app_registry/testing/blob_fetch_client.hpp"
#include "blob_endpoint_kit.hpp"
#include "quic_endpoint/endpoint_limits.hpp"
#include "quic_endpoint/quic_endpoint.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using testing::Clock;
using testing::closed_with;
using testing::count_of;
using testing::fetch_blob;
using testing::FetchOptions;
using testing::heap_in_use;
using testing::Holders;
using testing::pattern_bytes;
using testing::reset_with;
using testing::ScratchDir;
using testing::sources;

// The PING-only peer of the cases below: a connection and no stream.
FetchOptions pinging(std::chrono::milliseconds wait) {
  FetchOptions options;
  options.request = false;
  options.keep_alive = 200ms;
  options.timeout = wait;
  return options;
}

class BlobEndpointHoldsTest : public testing::BlobEndpointTest {};

// Fault: PINGs restarted the idle timeout, so connections that never asked for anything
// held their slots for good.
TEST_F(BlobEndpointHoldsTest, ConnectionsKeptUpByPingsAloneAreClosedAtTheIdleTime) {
  quic::EndpointLimits limits;
  limits.idle_timeout = 1500ms;
  open(limits);
  Holders holders(ticket_, pinging(15s), sources({"127.0.0.2"}, 4));
  ASSERT_TRUE(holders.connected(5s));
  for (const auto& outcome : holders.outcomes()) {
    EXPECT_EQ(outcome.message, closed_with(quic::kIdleCloseCode));
    EXPECT_GE(outcome.after, limits.idle_timeout);
    EXPECT_LT(outcome.after, limits.idle_timeout + 4s);
  }
  expect_served(5s, "after the holders");
}

// Fault: with every slot held by connections that move nothing, each newcomer was refused
// until a holder let go.
TEST_F(BlobEndpointHoldsTest, AFullEndpointGivesTheQuietestSlotToANewcomer) {
  quic::EndpointLimits limits;
  limits.max_connections = 4;
  limits.evictable_after = 500ms;
  open(limits);
  Holders holders(ticket_, pinging(20s), sources({"127.0.0.2", "127.0.0.3"}, 2));
  ASSERT_TRUE(holders.connected(5s));
  // Each newcomer leaves without a word and comes again once what it left is quiet: an
  // address holding more than the others takes only its own quiet slots.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(limits.evictable_after + 200ms);
    expect_served(5s, "newcomer while every slot is held");
  }
  holders.stop();
  auto outcomes = holders.outcomes();
  // Each newcomer took a slot; the quietest connection went, a holder's or a newcomer's
  // that had left without a word.
  EXPECT_GE(count_of(outcomes, closed_with(quic::kSlotTakenCode)), 1u);
  EXPECT_EQ(count_of(outcomes, closed_with(quic::kSlotTakenCode)) + count_of(outcomes, "stopped"),
            outcomes.size());
}

// A reply that moves is never the connection that gives way: newcomers take the slots of
// the quiet ones while a slow reader's transfer goes on to its end.
TEST_F(BlobEndpointHoldsTest, AMovingTransferKeepsItsSlotWhileNewcomersComeAndGo) {
  quic::EndpointLimits limits;
  limits.max_connections = 2;
  // Far longer than the slow reader ever goes without an acknowledgement.
  limits.evictable_after = 1s;
  open(limits);
  Bytes large = pattern_bytes(8 << 20);
  auto ticket = make_fetch_ticket(*node_, large);
  ASSERT_TRUE(ticket);
  FetchOptions slow;
  slow.pause = 20ms;  // at most one read of 64 KiB each time: 8 MiB take seconds
  slow.keep_body = false;
  slow.watch_close = true;
  slow.source = "127.0.0.3";
  Result<testing::FetchReply> transfer = fail("not run");
  std::thread reader([&] { transfer = fetch_blob(*ticket, slow); });
  Holders holder(ticket_, pinging(20s), sources({"127.0.0.2"}, 1));
  ASSERT_TRUE(holder.connected(5s));
  // Each newcomer leaves without a word, so its connection is the quiet one for the next.
  for (int i = 0; i < 2; ++i) {
    std::this_thread::sleep_for(limits.evictable_after + 200ms);
    expect_served(5s, "newcomer beside the transfer");
  }
  reader.join();
  ASSERT_TRUE(transfer) << transfer.error().message();
  EXPECT_EQ(transfer->size, large.size());
  holder.stop();
  EXPECT_EQ(holder.outcomes()[0].message, closed_with(quic::kSlotTakenCode));
}

// Fault: a stream that got all of its request but the end waited for the rest forever,
// and the connection with it.
TEST_F(BlobEndpointHoldsTest, RequestsThatNeverEndAreResetAtTheRequestTimeout) {
  quic::EndpointLimits limits;
  limits.request_timeout = 1s;
  limits.max_connections = 4;
  limits.evictable_after = 500ms;
  open(limits);
  FetchOptions unfinished = pinging(15s);
  unfinished.request = true;
  unfinished.request_end_after = std::chrono::hours(1);  // 31 of the 32 bytes, no end
  Holders holders(ticket_, unfinished, sources({"127.0.0.2", "127.0.0.3"}, 2));
  ASSERT_TRUE(holders.connected(5s));
  // While they hold every slot, one more peer is served at once.
  std::this_thread::sleep_for(limits.evictable_after + 200ms);
  expect_served(5s, "newcomer while every request hangs");
  for (const auto& outcome : holders.outcomes()) {
    if (outcome.message == closed_with(quic::kSlotTakenCode)) continue;
    EXPECT_EQ(outcome.message, reset_with(quic::kRequestTimeoutCode));
    EXPECT_GE(outcome.after, limits.request_timeout);
    EXPECT_LT(outcome.after, limits.request_timeout + 4s);
  }
}

// A peer merely slow to send its request is served, within the limit as on either side
// of the idle time.
TEST_F(BlobEndpointHoldsTest, ASlowRequestWithinTheLimitIsServed) {
  quic::EndpointLimits limits;
  limits.request_timeout = 2s;
  limits.idle_timeout = 1s;
  open(limits);
  FetchOptions slow;
  slow.request_end_after = 1500ms;
  slow.keep_alive = 200ms;  // or QUIC's own idle timeout, as short, would end it
  expect_served(6s, "slow request", slow);
}

// Fault: a stream asking for a large blob with a small window, then never reading, kept
// its reply's memory and read ahead of the peer's credit; nothing bounded the sum.
TEST_F(BlobEndpointHoldsTest, RepliesNeverReadHoldNoMemoryAndAreResetWhenTheyStall) {
  quic::EndpointLimits limits;
  limits.no_progress_timeout = 4s;
  // Less than the peers' credit over all streams, 64 MiB, so that even while the first
  // windows are in flight the budget holds.
  limits.reply_memory = 4 << 20;
  open(limits);
  auto large = make_fetch_ticket(*node_, pattern_bytes(4500 << 10));
  ASSERT_TRUE(large);
  const std::size_t at_rest = heap_in_use();
  FetchOptions never_read;
  never_read.streams = 16;
  never_read.receive_window = 512 << 10;
  never_read.keep_alive = 200ms;
  never_read.timeout = 30s;
  Holders holders(*large, never_read, sources({"127.0.0.2"}, 8));
  ASSERT_TRUE(holders.connected(5s));
  // Every reply has filled its window by now; the peers acknowledge it and grant no more.
  std::size_t peak = 0;
  for (auto until = Clock::now() + 2500ms; Clock::now() < until;) {
    peak = std::max(peak, heap_in_use());
    std::this_thread::sleep_for(50ms);
  }
  expect_served(5s, "while the replies are held");
  // 128 streams with 512 KiB windows: before, each kept about its window once it was
  // acknowledged, 64 MiB in all.
  EXPECT_LT(peak - std::min(peak, at_rest), std::size_t{12} << 20)
      << "at rest " << at_rest << ", peak " << peak;
  // Each was reset once its reply stopped moving (how long the first windows took to go
  // out through the small budget depends on the machine), well before its own timeout.
  for (const auto& outcome : holders.outcomes()) {
    EXPECT_EQ(outcome.message, reset_with(quic::kReplyStalledCode));
    EXPECT_GE(outcome.after, limits.no_progress_timeout);
  }
}

// A slow reader whose whole transfer takes longer than the no-progress limit is served:
// the limit counts time without any progress, not the length of the transfer.
TEST_F(BlobEndpointHoldsTest, ASlowButMovingReplyGoesOn) {
  quic::EndpointLimits limits;
  limits.no_progress_timeout = 2s;
  open(limits);
  Bytes large = pattern_bytes(8 << 20);
  auto ticket = make_fetch_ticket(*node_, large);
  ASSERT_TRUE(ticket);
  FetchOptions slow;
  slow.pause = 20ms;  // at most one read of 64 KiB each time: 8 MiB take over 2.5 s
  slow.keep_body = false;
  auto start = Clock::now();
  auto reply = fetch_blob(*ticket, slow);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->size, large.size());
  EXPECT_GT(Clock::now() - start, limits.no_progress_timeout) << "the transfer was not slow";
}

// A bare UDP socket that sends one datagram from a given loopback address.
void send_from(const std::string& source, std::uint16_t port, ByteView datagram) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) {
    ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&remote),
             sizeof remote);
  }
  ::close(fd);
}

std::uint16_t ipv4_port(const FetchTicket& ticket) {
  for (const auto& address : ticket.direct_addresses) {
    if (const auto* v4 = std::get_if<SocketAddrV4>(&address)) return v4->port;
  }
  return 0;
}

// Fault: holders left a few slots free, and Initials from forged addresses, never
// finishing their handshakes, took those.
TEST_F(BlobEndpointHoldsTest, ForgedInitialsBesideHoldersLeaveRoomForAnHonestPeer) {
  quic::EndpointLimits limits;
  limits.max_connections = 6;
  limits.half_open_before_retry = 2;
  limits.evictable_after = 500ms;
  open(limits);
  Holders holders(ticket_, pinging(20s), sources({"127.0.0.2", "127.0.0.3"}, 2));
  ASSERT_TRUE(holders.connected(5s));
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    for (int i = 0; flooding; ++i) {
      // A fresh Initial each time, with ids of its own, as from a client of its own.
      auto initial = testing::client_initial(1);
      if (!initial) continue;
      send_from(fmt::format("127.0.5.{}", 1 + i % 250), ipv4_port(ticket_), *initial);
      std::this_thread::sleep_for(20ms);
    }
  });
  std::this_thread::sleep_for(limits.evictable_after + 300ms);
  expect_served(5s, "during the flood");
  flooding = false;
  flood.join();
  holders.stop();
  // The honest peer took one holder's slot; the forged Initials, never proving their
  // addresses, took none.
  auto outcomes = holders.outcomes();
  EXPECT_LE(count_of(outcomes, closed_with(quic::kSlotTakenCode)), 1u);
}

}  // namespace
}  // namespace vesk
