#pragma once

#include "quic_endpoint/endpoint_limits.hpp"
#include "stream_deadlines.hpp"

namespace vesk::quic {

// When a connection last moved, which is when its peer last took data: the endpoint
// closes it once it has taken nothing for the idle time, and it counts as quiet, for a
// newcomer to take its slot in an even trade, once it has taken nothing for
// evictable_after. A peer's claim is what it takes: a request, an answer that carries no
// data (a blob not held), a PING or a new stream moves nothing.
//
// - The first request received whole since the peer last took data has a grace
//   (EndpointLimits::request_grace) to show its first acknowledged data byte: until then
//   the connection is neither quiet nor idle. Only the first: a peer that keeps asking
//   for what it never takes has one grace, not one per request.
// - A stream opened before the idle time ran out whose request is still arriving puts the
//   close off until the request is whole, within its request time (IdleDeadline): a peer
//   merely slow to send is answered. Then the request's grace, if it has one, applies.
// - While a stream of the connection waits for reply memory owed to it (held by other
//   addresses), the wait is the endpoint's: neither clock runs, and when the wait ends
//   the time it took is not counted against the peer. A wait on the memory its own
//   address or connection holds is the peer's own, and the clocks run through it.
// - A claim outlives its connection: a connection that took no data leaves its clock
//   behind when it goes (claim()), however it ended, and a new connection of its address
//   takes it over (take_over()). So a peer that closes and connects again goes on from
//   its last movement and its spent grace, instead of a fresh handshake's.
class ConnectionClock {
 public:
  // What a connection that goes leaves of its clock.
  struct Claim {
    Instant moved_at = 0;
    Instant grace_until = 0;
    bool grace_spent = false;
  };

  ConnectionClock(Instant start, const EndpointLimits& limits);

  // The handshake finished: the first movement, unless the connection goes on from a
  // claim it took over.
  void handshake_done(Instant now);
  // The peer acknowledged data it asked for.
  void took_data(Instant now);
  // A request arrived whole.
  void request_received(Instant now);
  // Whether some stream of the connection now waits for memory owed to it.
  void set_owed_wait(bool waiting, Instant now);

  Instant moved_at() const { return moved_at_; }
  // Whether the peer has taken data on this connection.
  bool took_data() const { return took_data_; }

  // The clock as it stands at `now`, an owed wait ended there, for a connection of the
  // same address to take over.
  Claim claim(Instant now) const;
  // Goes on from `claim` instead of from this connection's own start and handshake.
  void take_over(const Claim& claim);

  bool owed_wait() const { return paused_since_ != 0; }
  // When the connection is closed for having taken nothing; kNever during an owed wait.
  Instant idle_at() const;
  // When it counts as quiet in an even trade for its slot; kNever during an owed wait.
  Instant quiet_at() const;

 private:
  void moved(Instant now);
  Instant unless_paused(Instant at) const;

  const EndpointLimits& limits_;
  Instant moved_at_;
  Instant grace_until_ = 0;
  bool grace_spent_ = false;
  bool took_data_ = false;
  bool taken_over_ = false;
  Instant paused_since_ = 0;  // 0 when no owed wait runs
};

// When a connection is closed for having taken nothing: at its clock's idle time, or later
// while a request that began before then is still arriving. Its streams are added one by one.
class IdleDeadline {
 public:
  IdleDeadline(const ConnectionClock& clock, const EndpointLimits& limits);
  void add(const StreamClock& stream);
  Instant at() const { return at_; }

 private:
  const EndpointLimits& limits_;
  Instant idle_at_;
  Instant at_;
};

}  // namespace vesk::quic
