#pragma once
// What the tests of peers that hold the blob endpoint share: the process's heap, the
// errors the endpoint ends things with, and peers on threads of their own.

#if !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app_registry/blob_node.hpp"
#include "app_registry/testing/blob_fetch_client.hpp"
#include "quic_endpoint/endpoint_limits.hpp"
#include "quic_endpoint/quic_endpoint.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk::testing {

using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator takes over malloc and counts what is in use; g++ ships no
// header that declares it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// What the process holds on its heap: the endpoint's replies and connections among it.
// (Not its resident size: the sanitizer keeps freed memory aside for a while.)
inline std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

inline std::string closed_with(std::uint64_t code) {
  return fmt::format("closed by the endpoint: application error {:#x}", code);
}

inline std::string reset_with(std::uint64_t code) {
  return fmt::format("stream reset by the endpoint: application error {:#x}", code);
}

inline Bytes pattern_bytes(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 131 + i / 977);
  return out;
}

// How one held connection ended, and when.
struct Outcome {
  std::string message;  // the fetch's error, or "served"
  Clock::duration after{};
};

// Peers that each hold one connection as `options` says, from the given source addresses,
// on threads of their own, until the endpoint ends what they hold or they are stopped.
class Holders {
 public:
  Holders(const FetchTicket& ticket, FetchOptions options, const std::vector<std::string>& sources)
      : outcomes_(sources.size()) {
    options.stop = &stop_;
    options.handshakes = &handshakes_;
    options.watch_close = true;
    options.keep_body = false;
    started_ = Clock::now();
    for (std::size_t i = 0; i < sources.size(); ++i) {
      FetchOptions own = options;
      own.source = sources[i];
      threads_.emplace_back([this, &ticket, own, i] {
        auto reply = fetch_blob(ticket, own);
        outcomes_[i] = {reply ? "served" : reply.error().message(), Clock::now() - started_};
      });
    }
  }
  Holders(const Holders&) = delete;
  ~Holders() { stop(); }

  // Whether every peer finished its handshake within `wait`.
  bool connected(Clock::duration wait) const {
    auto until = Clock::now() + wait;
    while (handshakes_.load() < static_cast<int>(threads_.size())) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // Waits for every peer to end by itself; each that has not is stopped. What each ended
  // with, in the order of the sources.
  std::vector<Outcome> outcomes() {
    for (auto& thread : threads_) thread.join();
    threads_.clear();
    return outcomes_;
  }

  void stop() {
    stop_ = true;
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

  Clock::time_point started() const { return started_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> handshakes_{0};
  Clock::time_point started_;
  std::vector<Outcome> outcomes_;
  std::vector<std::thread> threads_;
};

inline std::vector<std::string> sources(std::initializer_list<const char*> addresses, int each) {
  std::vector<std::string> out;
  for (const char* address : addresses) {
    for (int i = 0; i < each; ++i) out.emplace_back(address);
  }
  return out;
}

// `count` IPv4 loopback addresses of the /24 network `network` (three numbers), from
// host `first` on: 127.0.1.1, 127.0.1.2, ... unless told.
inline std::vector<std::string> one_network(int count, std::string_view network = "127.0.1",
                                            int first = 1) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(fmt::format("{}.{}", network, first + i));
  return out;
}

// `count` IPv4 loopback addresses, each in a /24 network of its own: 127.0.1.1, 127.0.2.1, ...
// (never 127.0.0.0/24, the honest peers' network).
inline std::vector<std::string> own_networks(int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(fmt::format("127.0.{}.1", 1 + i));
  return out;
}

// An IPv6 prefix routed to loopback for the length of a test (`ip -6 route replace local`),
// so that peers may send from any address in it; ready() is false where the system refuses
// (no privilege, no IPv6), and the test is then skipped.
class LocalPrefix {
 public:
  explicit LocalPrefix(std::string prefix) : prefix_(std::move(prefix)) {
    ready_ =
        std::system(
            fmt::format("ip -6 route replace local {} dev lo 2>/dev/null", prefix_).c_str()) == 0;
  }
  LocalPrefix(const LocalPrefix&) = delete;
  ~LocalPrefix() {
    if (!ready_) return;
    [[maybe_unused]] int removed =
        std::system(fmt::format("ip -6 route del local {} dev lo 2>/dev/null", prefix_).c_str());
  }
  bool ready() const { return ready_; }

 private:
  std::string prefix_;
  bool ready_ = false;
};

inline std::size_t count_of(const std::vector<Outcome>& outcomes, const std::string& message) {
  return static_cast<std::size_t>(std::count_if(
      outcomes.begin(), outcomes.end(), [&](const Outcome& o) { return o.message == message; }));
}

// How long a crowd's peer waits before it starts over: `least`, and a random part of
// `spread` beside it.
struct Again {
  std::chrono::milliseconds least{0};
  std::chrono::milliseconds spread{0};
};

// Peers that each fetch as `options` says from the given source addresses, on threads of
// their own, and start over whenever what they hold ends (after `again`), until stopped: a
// crowd that keeps what the endpoint takes from it coming back.
class Crowd {
 public:
  Crowd(const FetchTicket& ticket, FetchOptions options, const std::vector<std::string>& sources,
        Again again = {}) {
    options.stop = &stop_;
    options.handshakes = &handshakes_;
    options.watch_close = true;
    options.keep_body = false;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      FetchOptions own = options;
      own.source = sources[i];
      threads_.emplace_back([this, &ticket, own, again, seed = i + 1] {
        std::minstd_rand random(static_cast<std::uint32_t>(seed));
        while (!stop_) {
          auto reply = fetch_blob(ticket, own);
          {
            std::lock_guard lock(mutex_);
            ++ended_[reply ? "served" : reply.error().message()];
          }
          auto spread = static_cast<std::uint32_t>(again.spread.count());
          std::this_thread::sleep_for(again.least +
                                      std::chrono::milliseconds(spread ? random() % spread : 0));
        }
      });
    }
  }
  Crowd(const Crowd&) = delete;
  ~Crowd() { stop(); }

  // Whether the crowd has finished this many handshakes within `wait`.
  bool connected(int count, Clock::duration wait) const {
    auto until = Clock::now() + wait;
    while (handshakes_.load() < count) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  void stop() {
    stop_ = true;
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

  // How the crowd's connections ended so far, by message.
  std::map<std::string, int> ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> handshakes_{0};
  mutable std::mutex mutex_;
  std::map<std::string, int> ended_;
  std::vector<std::thread> threads_;
};

// A peer that asks for a large reply on `streams` streams and never acknowledges a byte of
// it: every datagram over 300 bytes it receives is dropped. PINGs keep it up.
inline FetchOptions never_acknowledging(int streams) {
  using namespace std::chrono_literals;
  FetchOptions options;
  options.streams = streams;
  options.drop_received_over = 300;
  options.keep_alive = 200ms;
  options.timeout = 60s;
  return options;
}

// A peer that asks for a blob the store does not hold every 1 to 1.8 s, on one connection:
// cheap requests, each answered "not found", and no data ever taken.
inline FetchOptions asking_for_nothing() {
  using namespace std::chrono_literals;
  FetchOptions options;
  options.raw_request = Bytes(32, 0);  // no blob has this hash
  options.request_every = 1000ms;
  options.request_spread = 800ms;
  options.timeout = 60s;
  return options;
}

// How the honest fetches made while a crowd attacks went.
struct Tally {
  std::optional<Clock::duration> first_served;  // after the attack began
  int after_first = 0;                          // fetches begun after the first one served
  int served_after_first = 0;
  std::vector<std::string> failures;
};

// Honest fetches of `ticket`'s blob, one at a time, a new one every `every`, for `span`,
// as `honest` says (by default from 127.0.0.1); each closes its connection once served, as
// a client that is done does. A fetch is served when the whole blob came, its hash checked.
inline Tally fetch_honestly(const FetchTicket& ticket, std::size_t size, Clock::time_point attack,
                            Clock::duration span, Clock::duration every, FetchOptions honest = {}) {
  using namespace std::chrono_literals;
  Tally tally;
  honest.timeout = 10s;
  honest.watch_close = true;
  honest.keep_body = false;
  honest.close_at_end = true;
  for (auto until = Clock::now() + span; Clock::now() < until;) {
    auto start = Clock::now();
    auto reply = fetch_blob(ticket, honest);
    bool served = reply && reply->size == size;
    if (tally.first_served) {
      ++tally.after_first;
      if (served) ++tally.served_after_first;
    } else if (served) {
      tally.first_served = Clock::now() - attack;
    }
    if (!served) tally.failures.push_back(reply ? "short reply" : reply.error().message());
    std::this_thread::sleep_until(start + every);
  }
  return tally;
}

// The first honest fetch is served within 45 s of the attack, and at least 80% of those
// made after it.
inline void expect_mostly_served(const Tally& tally) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(tally.first_served) << "no honest fetch was served; the first failure: "
                                  << (tally.failures.empty() ? "" : tally.failures.front());
  EXPECT_LT(*tally.first_served, 45s);
  EXPECT_GE(tally.served_after_first * 5, tally.after_first * 4)
      << tally.served_after_first << " of " << tally.after_first << " served after the first; "
      << (tally.failures.empty() ? "" : tally.failures.back());
}

// An endpoint with short limits, serving a small blob, for an honest peer to ask for
// beside those that hold it.
class BlobEndpointTest : public ::testing::Test {
 protected:
  void open(quic::EndpointLimits limits) {
    limits_ = limits;
    auto thread = quic::EndpointThread::start();
    ASSERT_TRUE(thread) << thread.error().message();
    auto node = open_blob_node(std::move(*thread), dir_.path(), limits);
    ASSERT_TRUE(node) << node.error().message();
    node_.emplace(std::move(*node));
    auto ticket = make_fetch_ticket(*node_, blob_);
    ASSERT_TRUE(ticket) << ticket.error().message();
    ticket_ = *ticket;
  }

  void TearDown() override { node_.reset(); }

  // An honest fetch from 127.0.0.1 gets the blob within `wait`.
  void expect_served(Clock::duration wait, const char* who, FetchOptions options = {}) {
    options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(wait);
    options.watch_close = true;
    auto start = Clock::now();
    auto reply = fetch_blob(ticket_, options);
    ASSERT_TRUE(reply) << who << ": " << reply.error().message();
    EXPECT_EQ(reply->body, blob_) << who;
    EXPECT_LT(Clock::now() - start, wait) << who;
  }

  ScratchDir dir_;
  quic::EndpointLimits limits_;
  std::optional<BlobNode> node_;
  Bytes blob_ = to_bytes("the blob an honest peer asks for");
  FetchTicket ticket_;
};

}  // namespace vesk::testing
