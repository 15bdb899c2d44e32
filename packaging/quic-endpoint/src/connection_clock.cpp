#include "connection_clock.hpp"

#include <algorithm>

namespace vesk::quic {

ConnectionClock::ConnectionClock(Instant start, const EndpointLimits& limits)
    : limits_(limits), moved_at_(start) {}

void ConnectionClock::moved(Instant now) {
  moved_at_ = std::max(moved_at_, now);
  grace_until_ = 0;
  grace_spent_ = false;
}

void ConnectionClock::handshake_done(Instant now) {
  if (!taken_over_) moved(now);
}

void ConnectionClock::took_data(Instant now) {
  moved(now);
  took_data_ = true;
}

ConnectionClock::Claim ConnectionClock::claim(Instant now) const {
  ConnectionClock ended = *this;
  ended.set_owed_wait(false, now);
  return {ended.moved_at_, ended.grace_until_, ended.grace_spent_};
}

void ConnectionClock::take_over(const Claim& claim) {
  moved_at_ = claim.moved_at;
  grace_until_ = claim.grace_until;
  grace_spent_ = claim.grace_spent;
  taken_over_ = true;
}

void ConnectionClock::request_received(Instant now) {
  if (grace_spent_) return;
  grace_spent_ = true;
  grace_until_ = after(now, limits_.request_grace);
}

void ConnectionClock::set_owed_wait(bool waiting, Instant now) {
  if (waiting == owed_wait()) return;
  if (waiting) {
    paused_since_ = std::max<Instant>(now, 1);
    return;
  }
  // The time waited is left out: the clocks go on from where they stood. Data taken during
  // the wait (by another stream) started them afresh from then.
  moved_at_ = resumed(moved_at_, paused_since_, now);
  paused_since_ = 0;
}

Instant ConnectionClock::unless_paused(Instant at) const {
  return owed_wait() ? kNever : std::max(at, grace_until_);
}

Instant ConnectionClock::idle_at() const {
  return unless_paused(after(moved_at_, limits_.idle_timeout));
}

Instant ConnectionClock::quiet_at() const {
  return unless_paused(after(moved_at_, limits_.evictable_after));
}

IdleDeadline::IdleDeadline(const ConnectionClock& clock, const EndpointLimits& limits)
    : limits_(limits), idle_at_(clock.idle_at()), at_(idle_at_) {}

void IdleDeadline::add(const StreamClock& stream) {
  // One opened later does not put the close off, or a peer could hold the connection by
  // opening a stream now and then.
  if (idle_at_ == kNever || stream.ended || stream.request_done || stream.opened >= idle_at_) {
    return;
  }
  at_ = std::max(at_, after(stream.opened, limits_.request_timeout));
}

}  // namespace vesk::quic
