/*
 * Computes when a request stream is reset from its StreamClock, and whether that reset is the
 * request timeout's.
 */
#include "stream_deadlines.hpp"

#include <algorithm>

namespace vesk::quic {

Instant stream_deadline(const StreamClock& stream, const EndpointLimits& limits) {
  if (stream.ended) return kNever;
  Instant deadline = kNever;
  if (!stream.request_done) deadline = after(stream.opened, limits.request_timeout);
  // The no-progress limit counts only for a started reply that is not yet over and not waiting for
  // owed memory.
  if (stream.moved != 0 && !stream.reply_over && !stream.owed_wait) {
    deadline = std::min(deadline, after(stream.moved, limits.no_progress_timeout));
  }
  return deadline;
}

bool request_late(const StreamClock& stream, const EndpointLimits& limits, Instant now) {
  return !stream.ended && !stream.request_done &&
         after(stream.opened, limits.request_timeout) <= now;
}

}  // namespace vesk::quic
