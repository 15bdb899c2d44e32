// When a stream is reset and a connection closed for holding what it does not use, and
// that the endpoint's own waits for memory count against neither.
#include "stream_deadlines.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vesk::quic {
namespace {

constexpr Instant kMs = 1'000'000;
constexpr Instant kT = 1'000'000 * kMs;  // some time after the clock's start

EndpointLimits limits() {
  EndpointLimits limits;
  limits.request_timeout = std::chrono::milliseconds(10'000);
  limits.no_progress_timeout = std::chrono::milliseconds(30'000);
  limits.idle_timeout = std::chrono::milliseconds(30'000);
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
      {"reply waiting for memory", {kT, true, kT + 50 * kMs, false, false, true}, kNever},
  };
  EndpointLimits l = limits();
  for (const auto& c : cases) EXPECT_EQ(stream_deadline(c.stream, l), c.expected) << c.name;
  EXPECT_TRUE(request_late(cases[0].stream, l, kT + 10'000 * kMs));
  EXPECT_FALSE(request_late(cases[1].stream, l, kT + 40'000 * kMs));
}

TEST(IdleDeadlineTest, StreamsPutTheCloseOffOnlyWhileTheyMayStillMove) {
  struct Case {
    const char* name;
    std::vector<StreamClock> streams;
    Instant expected;
  };
  const Instant idle_at = kT + 30'000 * kMs;
  const std::vector<Case> cases = {
      {"no streams", {}, idle_at},
      {"a reply under way", {{kT, true, kT, false, false, false}}, kNever},
      {"replies over", {{kT, true, kT, true, false, false}}, idle_at},
      {"a stream opened after the idle time ran out",
       {{idle_at + kMs, false, 0, false, false, false}},
       idle_at},
      // Fault: a connection whose stream waited for the endpoint's memory counted as one
      // that moves nothing, and was closed, or gave its slot away, for it.
      {"a reply waiting for memory", {{kT, true, kT, false, false, true}}, kNever},
  };
  EndpointLimits l = limits();
  for (const auto& c : cases) {
    IdleDeadline idle(kT, l);
    for (const auto& stream : c.streams) idle.add(stream);
    EXPECT_EQ(idle.at(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vesk::quic
