// When a stream is reset and a connection closed for holding what it does not use: only the
// data a peer takes moves its connection, a fresh request has a short grace, and the
// endpoint's own waits for memory count against neither, while a peer's wait on its own
// memory does.
#include "stream_deadlines.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "connection_clock.hpp"

namespace vesk::quic {
namespace {

constexpr Instant kMs = 1'000'000;
constexpr Instant kT = 1'000'000 * kMs;  // some time after the clock's start

EndpointLimits limits() {
  EndpointLimits limits;
  limits.request_timeout = std::chrono::milliseconds(10'000);
  limits.no_progress_timeout = std::chrono::milliseconds(30'000);
  limits.idle_timeout = std::chrono::milliseconds(30'000);
  limits.request_grace = std::chrono::milliseconds(1'000);
  limits.evictable_after = std::chrono::milliseconds(2'000);
  return limits;
}

TEST(StreamDeadlineTest, EachLimitRunsOnlyWhileThePeerIsTheOneToMove) {
  struct Case {
    const char* name;
    StreamClock stream;
    Instant expected;
  };
  const std::vector<Case> cases = {
      {"request under way", {kT, false, 0, false, false, false}, kT + 10'000 * kMs},
      {"reply under way", {kT, true, kT + 50 * kMs, false, false, false}, kT + 30'050 * kMs},
      {"reply over", {kT, true, kT + 50 * kMs, true, false, false}, kNever},
      {"reset by the endpoint", {kT, false, kT, false, true, false}, kNever},
      // Fault: a reply waiting for the endpoint's memory was reset as one its peer stalled.
      {"reply waiting for memory owed it", {kT, true, kT + 50 * kMs, false, false, true}, kNever},
  };
  EndpointLimits l = limits();
  for (const auto& c : cases) EXPECT_EQ(stream_deadline(c.stream, l), c.expected) << c.name;
  EXPECT_TRUE(request_late(cases[0].stream, l, kT + 10'000 * kMs));
  EXPECT_FALSE(request_late(cases[1].stream, l, kT + 40'000 * kMs));
}

TEST(ConnectionClockTest, OnlyDataTakenMovesAConnection) {
  struct Case {
    const char* name;
    std::function<void(ConnectionClock&)> events;
    Instant idle_at;
    Instant quiet_at;
  };
  const Instant idle = kT + 30'000 * kMs;
  const Instant quiet = kT + 2'000 * kMs;
  const std::vector<Case> cases = {
      {"nothing since the handshake", [](ConnectionClock&) {}, idle, quiet},
      {"data taken", [](ConnectionClock& c) { c.took_data(kT + 5'000 * kMs); }, kT + 35'000 * kMs,
       kT + 7'000 * kMs},
      // Fault: a request received whole moved the connection, so a crowd asking for blobs
      // it never took, every second or so, was never quiet and held every slot.
      {"requests asked again and again: one grace, then nothing",
       [](ConnectionClock& c) {
         for (Instant at = kT + 5'000 * kMs; at < kT + 29'000 * kMs; at += 900 * kMs) {
           c.request_received(at);
         }
       },
       idle, kT + 6'000 * kMs},
      {"a request just before the idle time has its grace",
       [](ConnectionClock& c) { c.request_received(kT + 29'800 * kMs); }, kT + 30'800 * kMs,
       kT + 30'800 * kMs},
      {"data taken gives the next request a grace of its own",
       [](ConnectionClock& c) {
         c.request_received(kT + 100 * kMs);
         c.took_data(kT + 200 * kMs);
         c.request_received(kT + 31'000 * kMs);
       },
       kT + 32'000 * kMs, kT + 32'000 * kMs},
      // Fault: the end of each wait for memory moved the connection, so sixteen streams
      // waiting in turn kept a peer that took nothing for ten times the idle time.
      {"a wait owed memory is left out of the clocks",
       [](ConnectionClock& c) {
         c.set_owed_wait(true, kT + 10'000 * kMs);
         c.set_owed_wait(false, kT + 14'000 * kMs);
       },
       idle + 4'000 * kMs, quiet + 4'000 * kMs},
      {"data taken during a wait owed memory: the clocks start from the wait's end",
       [](ConnectionClock& c) {
         c.set_owed_wait(true, kT + 10'000 * kMs);
         c.took_data(kT + 12'000 * kMs);
         c.set_owed_wait(false, kT + 14'000 * kMs);
       },
       kT + 44'000 * kMs, kT + 16'000 * kMs},
      {"during a wait owed memory, neither clock runs",
       [](ConnectionClock& c) { c.set_owed_wait(true, kT + 10'000 * kMs); }, kNever, kNever},
  };
  EndpointLimits l = limits();
  for (const auto& c : cases) {
    ConnectionClock clock(kT, l);
    c.events(clock);
    EXPECT_EQ(clock.idle_at(), c.idle_at) << c.name;
    EXPECT_EQ(clock.quiet_at(), c.quiet_at) << c.name;
  }
}

// Fault: a connection its own peer closed left nothing behind, and the next one of its
// address started from a fresh handshake, so a crowd that closed itself 1.9 s after each
// handshake and connected again was never quiet for 2 s and held every slot.
TEST(ConnectionClockTest, AConnectionOfTheSameAddressGoesOnFromTheClaimLeft) {
  struct Case {
    const char* name;
    std::function<void(ConnectionClock&)> before;  // on the connection that goes
    Instant gone;                                  // when it goes
    std::function<void(ConnectionClock&)> after;   // on the next one, which takes it over
    Instant idle_at;                               // of the next one
    Instant quiet_at;
  };
  auto nothing = [](ConnectionClock&) {};
  const Instant next = kT + 2'000 * kMs;  // the next connection's handshake
  const std::vector<Case> cases = {
      {"nothing taken: from the first handshake", nothing, kT + 1'900 * kMs, nothing,
       kT + 30'000 * kMs, kT + 2'000 * kMs},
      {"a request's grace, spent, is not given again",
       [](ConnectionClock& c) { c.request_received(kT + 1'500 * kMs); }, kT + 1'900 * kMs,
       [next](ConnectionClock& c) { c.request_received(next + 100 * kMs); }, kT + 30'000 * kMs,
       kT + 2'500 * kMs},
      {"a wait owed memory under way when it went is left out up to then",
       [](ConnectionClock& c) { c.set_owed_wait(true, kT + 1'000 * kMs); }, kT + 1'900 * kMs,
       nothing, kT + 30'900 * kMs, kT + 2'900 * kMs},
  };
  EndpointLimits l = limits();
  for (const auto& c : cases) {
    ConnectionClock gone(kT, l);
    c.before(gone);
    ConnectionClock clock(next, l);
    clock.take_over(gone.claim(c.gone));
    clock.handshake_done(next);
    c.after(clock);
    EXPECT_EQ(clock.idle_at(), c.idle_at) << c.name;
    EXPECT_EQ(clock.quiet_at(), c.quiet_at) << c.name;
  }
  ConnectionClock taking(kT, l);
  EXPECT_FALSE(taking.took_data()) << "a handshake takes no data";
  taking.took_data(kT + kMs);
  EXPECT_TRUE(taking.took_data());
}

TEST(IdleDeadlineTest, OnlyARequestStillArrivingPutsTheCloseOff) {
  struct Case {
    const char* name;
    std::vector<StreamClock> streams;
    Instant expected;
  };
  const Instant idle_at = kT + 30'000 * kMs;
  const std::vector<Case> cases = {
      {"no streams", {}, idle_at},
      {"a request arriving slowly, opened before the idle time",
       {{kT + 25'000 * kMs, false, 0, false, false, false}},
       kT + 35'000 * kMs},
      {"a stream opened after the idle time ran out",
       {{idle_at + kMs, false, 0, false, false, false}},
       idle_at},
      // Fault: any stream with a deadline of its own, or waiting for memory, put the close
      // off, so a peer that never took a byte lived ten times the idle time.
      {"a reply under way that its peer does not take",
       {{kT, true, kT, false, false, false}},
       idle_at},
  };
  EndpointLimits l = limits();
  ConnectionClock clock(kT, l);
  for (const auto& c : cases) {
    IdleDeadline idle(clock, l);
    for (const auto& stream : c.streams) idle.add(stream);
    EXPECT_EQ(idle.at(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vesk::quic
