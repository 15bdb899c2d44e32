// Crowds of more networks than the blob endpoint has slots that take nothing and come
// back: a claim outlives every close, so a peer that closes and connects again goes on from
// its last movement; the quiet give way first; and a network that takes what it is given
// keeps memory to take it from. Each runs with the attack going on, with fewer slots and
// less reply memory than by default, so that a crowd of a few dozen networks shows it.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "blob_endpoint_kit.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using testing::Again;
using testing::Clock;
using testing::Crowd;
using testing::fetch_blob;
using testing::FetchOptions;
using testing::pattern_bytes;

// Slots at once, and a crowd of two networks more.
constexpr std::size_t kSlots = 16;
constexpr int kCrowd = kSlots + 2;

// The IPv6 networks the crowds below send from, routed to loopback for the test: the /48s
// 2001:db8:200::/48 to 2001:db8:2ff::/48.
constexpr const char* kSites = "2001:db8:200::/40";

std::vector<std::string> site_of_each(int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(fmt::format("2001:db8:2{:02x}::1", i));
  return out;
}

struct FamilyCase {
  const char* name;
  int family;
};

void PrintTo(const FamilyCase& c, std::ostream* out) {
  *out << c.name;
}

class CrowdsThatCloseBeforeTheirQuietTime : public testing::BlobEndpointTest,
                                            public ::testing::WithParamInterface<FamilyCase> {};

// Fault: a connection's quiet time started at its handshake, and one its own client closed
// left no claim behind, so a crowd of 130 networks that sent PINGs, asked for nothing,
// closed each connection 1.9 s after its handshake and connected again at once was never
// quiet for 2 s: it held every slot while taking nothing, and 1 honest fetch in 45 got in.
TEST_P(CrowdsThatCloseBeforeTheirQuietTime, KeepNoSlotFromAnHonestNetwork) {
  const FamilyCase& c = GetParam();
  std::optional<testing::LocalPrefix> sites;
  if (c.family == AF_INET6) {
    sites.emplace(kSites);
    if (!sites->ready()) GTEST_SKIP() << "cannot route " << kSites << " to loopback here";
  }
  quic::EndpointLimits limits;
  limits.max_connections = kSlots;
  open(limits);
  FetchOptions closing;
  closing.family = c.family;
  closing.request = false;
  closing.keep_alive = 500ms;
  closing.close_after = limits.evictable_after - 100ms;
  closing.timeout = 60s;
  Crowd crowd(ticket_, closing,
              c.family == AF_INET ? testing::own_networks(kCrowd) : site_of_each(kCrowd));
  ASSERT_TRUE(crowd.connected(static_cast<int>(kSlots), 30s)) << "the crowd did not fill it";
  auto attack = Clock::now();
  FetchOptions honest;
  honest.family = c.family;
  testing::expect_mostly_served(
      testing::fetch_honestly(ticket_, blob_.size(), attack, 15s, 500ms, honest));
  EXPECT_GT(crowd.ended()["closed by the client"], kCrowd) << "the crowd did not churn";
}

INSTANTIATE_TEST_SUITE_P(Families, CrowdsThatCloseBeforeTheirQuietTime,
                         ::testing::Values(FamilyCase{"SlashTwentyFours", AF_INET},
                                           FamilyCase{"SlashFortyEights", AF_INET6}),
                         [](const auto& info) { return std::string(info.param.name); });

// What reply memory is handed out in at once: the endpoint's piece (128 KiB), which this test
// cannot see from outside.
constexpr std::size_t kHandOut = 128 * 1024;

class BlobEndpointClaimsTest : public testing::BlobEndpointTest {};

// Whole fetches of one blob by honest clients, one connection a fetch, each client starting
// its next fetch `again` after the last ended; when each was served, and how and when each
// other one ended.
class HonestClients {
 public:
  HonestClients(const FetchTicket& ticket, std::size_t size,
                const std::vector<std::string>& sources, Clock::duration again) {
    for (const auto& source : sources) {
      threads_.emplace_back([this, &ticket, size, source, again] {
        FetchOptions options;
        options.source = source;
        options.keep_body = false;
        options.watch_close = true;
        options.close_at_end = true;
        options.timeout = 30s;
        options.stop = &stop_;
        while (!stop_) {
          auto reply = fetch_blob(ticket, options);
          {
            std::lock_guard lock(mutex_);
            if (reply && reply->size == size) {
              served_.push_back(Clock::now());
            } else if (!stop_) {
              failures_.push_back({reply ? "short reply" : reply.error().message(), Clock::now()});
            }
          }
          std::this_thread::sleep_for(again);
        }
      });
    }
  }
  HonestClients(const HonestClients&) = delete;
  ~HonestClients() { stop(); }

  void stop() {
    stop_ = true;
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

  // When each fetch was served, in order.
  std::vector<Clock::time_point> served() const {
    std::lock_guard lock(mutex_);
    auto out = served_;
    std::sort(out.begin(), out.end());
    return out;
  }

  // How many fetches ended with `message` from `from` on.
  long failed_with(const std::string& message, Clock::time_point from) const {
    std::lock_guard lock(mutex_);
    return std::count_if(failures_.begin(), failures_.end(), [&](const auto& failure) {
      return failure.first == message && failure.second >= from;
    });
  }

 private:
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Clock::time_point> served_;
  std::vector<std::pair<std::string, Clock::time_point>> failures_;
  std::vector<std::thread> threads_;
};

// The longest time between `from`, the fetches served after it, and `to`.
Clock::duration longest_gap(const std::vector<Clock::time_point>& served, Clock::time_point from,
                            Clock::time_point to) {
  Clock::duration longest{};
  Clock::time_point last = from;
  for (auto at : served) {
    if (at < from || at > to) continue;
    longest = std::max(longest, at - last);
    last = at;
  }
  return std::max(longest, to - last);
}

// Fault: with more networks than the budget has hand-outs, an honest network holding the
// one it sent from counted as over its share, memory that came back went to the fresh
// streams of a crowd that never acknowledged a byte, and honest connections waiting for
// memory owed to them were the ones to give way: 0 of 5,700 honest fetches were served in
// 60 s, and a lone honest client took 2 to 11 s for what it fetched in 0.3 s at rest.
TEST_F(BlobEndpointClaimsTest, AnHonestNetworkKeepsItsShareBesideNetworksThatTakeNothing) {
  quic::EndpointLimits limits;
  limits.max_connections = kSlots;
  limits.reply_memory = kSlots * kHandOut;  // each network's share less than a hand-out
  open(limits);
  constexpr std::size_t kBlob = 2 << 20;
  auto large = make_fetch_ticket(*node_, pattern_bytes(kBlob));
  ASSERT_TRUE(large) << large.error().message();
  FetchOptions lone;
  lone.source = "127.0.250.1";  // a network of its own
  lone.keep_body = false;
  lone.watch_close = true;
  lone.close_at_end = true;
  lone.timeout = 30s;
  auto timed = [&] {
    auto start = Clock::now();
    auto reply = fetch_blob(*large, lone);
    EXPECT_TRUE(reply && reply->size == kBlob) << (reply ? "short reply" : reply.error().message());
    return Clock::now() - start;
  };
  // The middle of three, as the machine's load comes and goes.
  std::vector<Clock::duration> rest = {timed(), timed(), timed()};
  std::sort(rest.begin(), rest.end());
  const auto at_rest = rest[1];
  Crowd crowd(*large, testing::never_acknowledging(2), testing::own_networks(kCrowd),
              Again{20ms, 40ms});
  ASSERT_TRUE(crowd.connected(static_cast<int>(kSlots), 30s)) << "the crowd did not fill it";
  HonestClients network(*large, kBlob, testing::one_network(10, "127.0.0", 2), 100ms);
  // Once the crowd has had time to hold every slot and all the memory, and to lose both.
  std::this_thread::sleep_for(5s);
  const auto from = Clock::now();
  std::vector<Clock::duration> lone_times;
  while (Clock::now() < from + 20s) {
    lone_times.push_back(timed());
    std::this_thread::sleep_for(1s);
  }
  const auto to = Clock::now();
  network.stop();
  const auto served = network.served();
  const auto within =
      std::count_if(served.begin(), served.end(), [&](auto at) { return at >= from && at <= to; });
  EXPECT_GE(within, 10) << "whole fetches of the honest network in 20 s";
  EXPECT_LT(longest_gap(served, from, to), 5s) << "the honest network went without a whole fetch";
  // Once connections of the crowd are quiet, none of the honest network's gives way to it.
  EXPECT_EQ(network.failed_with(testing::closed_with(quic::kSlotTakenCode), from), 0);
  EXPECT_EQ(network.failed_with(testing::closed_with(quic::kMemoryReclaimedCode), from), 0);
  // A few times its time at rest: its network's share is a hand-out, not the whole budget.
  // Beside it, the longest it may wait for its first hand-out: the give-back time. The
  // middle one, so that a moment when the machine is loaded (the whole suite running at
  // once, say) does not count as the endpoint's.
  ASSERT_FALSE(lone_times.empty());
  std::sort(lone_times.begin(), lone_times.end());
  auto ms = [](Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  EXPECT_LT(lone_times[lone_times.size() / 2], 5 * at_rest + limits.give_back_after)
      << "at rest " << ms(at_rest) << " ms; slowest beside the crowd " << ms(lone_times.back())
      << " ms";
}

}  // namespace
}  // namespace vesk
