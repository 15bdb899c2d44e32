#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "stream_deadlines.hpp"

namespace vesk::quic {

// Who gives way when the endpoint is full, or when its reply memory is owed to a peer.
// Both choices share by peer address, max-min: the address holding the most gives way
// first, and never so that it would be left with less than the address it gives way to.

// A connection that holds a slot, as the choice of who gives one up sees it.
struct SlotHolder {
  std::string_view address;  // its peer address (EndpointCore's peer key)
  // When it last moved (see EndpointLimits::idle_timeout); a connection whose stream
  // waits for the endpoint's memory counts as moving now.
  Instant moved_at = 0;
  // A reply of it is moving (a byte acknowledged within EndpointLimits::evictable_after):
  // never the one to go.
  bool transferring = false;
};

// The slot a proven newcomer from `newcomer` takes when every slot is taken, as an index
// into `holders` (every connection that holds one); none when no one can give way. The
// slot comes from the address holding the most connections, and from the one of them that
// moved least recently, at once while that address holds at least two more than the
// newcomer's. Where it holds one more (an even trade, as when every address holds one),
// or it is the newcomer's own, only a connection that has moved nothing for
// `evictable_after` gives way. Any other address that holds no more than the newcomer's
// never gives way to it.
std::optional<std::size_t> slot_to_take(std::span<const SlotHolder> holders,
                                        std::string_view newcomer, Instant now,
                                        Instant evictable_after);

// A connection that holds reply memory, as the choice of who gives it back sees it.
struct MemoryHolder {
  std::string_view address;
  std::size_t held = 0;
  // When its peer last acknowledged reply bytes, or it began to hold memory, if later.
  Instant acked_at = 0;
};

struct Reclaim {
  // The connection to close, so that its memory comes back at once.
  std::optional<std::size_t> victim;
  // When to look again, when there is none yet; kNever when no one is over its share.
  Instant next = kNever;
};

// While a stream waits for memory that it is owed: the connection that has acknowledged
// nothing the longest, for at least `grace`, of the address most over `address_share`.
Reclaim memory_to_reclaim(std::span<const MemoryHolder> holders, std::size_t address_share,
                          Instant now, Instant grace);

}  // namespace vesk::quic
