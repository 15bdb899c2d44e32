#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "stream_deadlines.hpp"

namespace vesk::quic {

// Who gives way when the endpoint is full, or when its reply memory is owed to a peer.
// Both choices share max-min over networks, then over the addresses of a network (see
// peer_key.hpp), then over connections: the network holding the most gives way first, and
// never so that it would be left with less than the one it gives way to.

// A connection that holds a slot, as the choice of who gives one up sees it.
struct SlotHolder {
  std::string_view network;  // its peer's network and address (PeerKey)
  std::string_view address;
  // When it last took data (see ConnectionClock), for the choice among those that may go.
  Instant moved_at = 0;
  // From when it counts as quiet in an even trade (quiet_at); kNever while it waits for
  // memory owed to it.
  Instant quiet_at = kNever;
};

// A slot lately given up by a connection that took no data, however it ended (the
// endpoint closed it, its peer did, or it went silent): until `until` it counts against its
// network and address as if still held, so that a peer that takes nothing cannot close and
// come straight back to take another's slot in an even trade, nor step aside before it
// counts as quiet and come back fresh. Without it, a crowd of more peers than slots that
// takes nothing turns over every slot as fast as it can reconnect, and a newcomer only wins
// one now and then.
struct SpentClaim {
  std::string_view network;
  std::string_view address;
  Instant until = 0;
};

// The slot a proven newcomer from `network` and `address` takes when every slot is taken,
// as an index into `holders` (every connection that holds one); none when no one can give
// way. The slots each network and address holds count `spent` claims still running, but
// for one of the newcomer's own address: that one it takes over, and with it the clock of
// the connection that left it (ConnectionClock::take_over), so it is no fresher for it.
//
// A holder is weighed against the newcomer at the first level where they differ: their
// networks' slots when their networks differ, else their addresses' slots. Where the
// holder's side holds at least two more than the newcomer's, it gives way at once, however
// recently it moved. Where it holds one more (an even trade, as when every network holds
// one), or it is the newcomer's own address, it gives way only once it is quiet. Where it
// holds no more, it never gives way to this newcomer. Among those that may go, a quiet one
// goes before any that is not (one that takes data, or waits for memory owed to it),
// whatever their networks hold, and one that waits for memory owed to it goes last; then
// the one of the network holding the most, then of the address holding the most, then the
// one that took data least recently.
std::optional<std::size_t> slot_to_take(std::span<const SlotHolder> holders,
                                        std::span<const SpentClaim> spent, std::string_view network,
                                        std::string_view address, Instant now);

// A connection that holds reply memory, as the choice of who gives it back sees it.
struct MemoryHolder {
  std::string_view network;
  std::string_view address;
  std::size_t held = 0;
  // When its peer last acknowledged data, or it began to hold memory, if later.
  Instant acked_at = 0;
  // The shares of the budget its network, and its address within the network, may hold.
  std::size_t network_share = 0;
  std::size_t address_share = 0;
};

struct Reclaim {
  // The connection to close, so that its memory comes back at once.
  std::optional<std::size_t> victim;
  // When to look again, when there is none yet; kNever when no one is over its share.
  Instant next = kNever;
};

// While a stream waits for memory that it is owed: of the connections of a network over
// its share, or of an address over its share within its network, the one that has taken
// no data for at least `grace`: from the network most over, then the address most over,
// then the one that has taken nothing the longest. When the network of such a stream holds
// nothing at all (`starved`), any connection that has taken no data for `grace` gives back,
// whatever its share, those over one first: a network that takes what it is given is
// never left without memory while others that take nothing hold theirs, even when every
// share is less than a hand-out and so everyone holds about as much as it may.
Reclaim memory_to_reclaim(std::span<const MemoryHolder> holders, Instant now, Instant grace,
                          bool starved);

}  // namespace vesk::quic
