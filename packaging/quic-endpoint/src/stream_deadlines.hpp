#pragma once

#include <cstdint>

#include "quic_endpoint/endpoint_limits.hpp"

namespace vesk::quic {

// Times on the QUIC clock, in nanoseconds.
using Instant = std::uint64_t;
inline constexpr Instant kNever = UINT64_MAX;

// What the time limits of one request stream go by.
struct StreamClock {
  Instant opened = 0;
  bool request_done = false;
  // When the reply last moved: its start (the request whole, or memory to send with
  // after a wait for it), then each acknowledgement of new bytes; 0 before it starts.
  Instant moved = 0;
  // The reply went out whole and was acknowledged.
  bool reply_over = false;
  // The endpoint reset the stream: no limit runs any more.
  bool ended = false;
  // The reply waits for the endpoint's memory: the endpoint's own wait, so no limit
  // runs against the peer meanwhile.
  bool waiting = false;
};

// When the stream is reset: at the request time (request_late) or when its reply stopped
// moving; kNever when no limit runs.
Instant stream_deadline(const StreamClock& stream, const EndpointLimits& limits);
// Whether that deadline, passed, is the request's.
bool request_late(const StreamClock& stream, const EndpointLimits& limits, Instant now);

// When a connection that last moved at `moved_at` is closed for moving nothing, given its
// streams: a stream opened before then is left to finish or to reach its own limit first
// (one opened later does not put the close off, or a peer could hold the connection by
// opening a stream now and then), and one that waits for the endpoint's memory puts it off
// too: the idle time starts again when the stream has memory to send with.
class IdleDeadline {
 public:
  IdleDeadline(Instant moved_at, const EndpointLimits& limits);
  void add(const StreamClock& stream);
  Instant at() const { return put_off_ ? kNever : idle_at_; }

 private:
  const EndpointLimits& limits_;
  Instant idle_at_;
  bool put_off_ = false;
};

}  // namespace vesk::quic
