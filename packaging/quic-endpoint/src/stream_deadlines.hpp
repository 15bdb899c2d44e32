#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "quic_endpoint/endpoint_limits.hpp"

namespace vesk::quic {

// Times on the QUIC clock, in nanoseconds.
using Instant = std::uint64_t;
inline constexpr Instant kNever = UINT64_MAX;

// The instant `wait` after `from`.
inline Instant after(Instant from, std::chrono::nanoseconds wait) {
  return from + static_cast<Instant>(wait.count());
}

// A clock that stood still from `paused_since` goes on from where it stood: `moved` put
// forward by the time the pause overlapped it, never past `now`.
inline Instant resumed(Instant moved, Instant paused_since, Instant now) {
  return moved + (now - std::min(now, std::max(paused_since, moved)));
}

// What the time limits of one request stream go by.
struct StreamClock {
  Instant opened = 0;
  bool request_done = false;
  // When the reply last moved: its start (the request whole), then each acknowledgement of
  // new bytes, put forward by the time it waited for memory owed to it; 0 before it starts.
  Instant moved = 0;
  // The reply went out whole and was acknowledged.
  bool reply_over = false;
  // The endpoint reset the stream: no limit runs any more.
  bool ended = false;
  // The reply waits for memory owed to it, which other addresses hold: the endpoint's own
  // wait, so its no-progress time does not run meanwhile. A wait on memory its own address
  // or connection holds is the peer's, and the time runs.
  bool owed_wait = false;
};

// When the stream is reset: at the request time (request_late) or when its reply stopped
// moving; kNever when no limit runs.
Instant stream_deadline(const StreamClock& stream, const EndpointLimits& limits);
// Whether that deadline, passed, is the request's.
bool request_late(const StreamClock& stream, const EndpointLimits& limits, Instant now);

}  // namespace vesk::quic
