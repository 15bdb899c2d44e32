#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vesk::quic {

// What one endpoint allows its peers. A peer holds a slot, a stream or memory only while
// data moves: every wait below ends at a stated time, whatever else the peer sends (PINGs
// included), and the memory replies hold is bounded over the whole endpoint.
// docs/blob-protocol.md lists these values for the blob service.
struct EndpointLimits {
  // Connections at once, half-open ones included: each costs its TLS session and its
  // QUIC state, about 90 KiB (140 KiB with 16 streams open, as measured), so this bounds
  // what peers can make the endpoint keep.
  std::size_t max_connections = 128;
  // Connections from one peer address at once (an IPv4 address, or the /64
  // network of an IPv6 one, since one host commonly holds a whole /64), so no
  // single peer can take every slot.
  std::size_t max_connections_per_address = 16;
  // Once this many handshakes are unfinished, a new peer must first prove
  // its address with a Retry round trip: forged sources then hold no state.
  std::size_t half_open_before_retry = 16;
  // How long a Retry token stays good: a few round trips on the slowest path, and short
  // enough that a captured token is soon worth nothing.
  std::chrono::seconds retry_token_lifetime{10};
  // Streams a peer may have open at once on one connection; one more is allowed as
  // each closes. A peer needs a few to overlap its requests; this bounds the stream
  // state one connection can hold.
  std::uint64_t max_streams_per_connection = 16;
  // Flow-control credit a peer gets on each stream it opens. The endpoint only reads
  // requests, so this is the largest request it takes; the protocol served sets it to
  // its own (the default leaves room for a small request and no more).
  std::uint64_t max_request_bytes = 1024;
  // A request must have arrived whole, its end included, this long after its stream
  // opened, or the stream is reset (kRequestTimeoutCode). A request is small, so a peer
  // that takes longer is holding the stream, not sending to it.
  std::chrono::milliseconds request_timeout{10000};
  // A reply the peer acknowledges no new byte of for this long is reset
  // (kReplyStalledCode): a peer that grants no credit, or never acknowledges, holds
  // the reply's memory and its stream for nothing. Any progress, however slow,
  // starts the time again.
  std::chrono::milliseconds no_progress_timeout{30000};
  // A connection that has moved nothing for this long (no request received whole, no
  // reply byte acknowledged, since its handshake or its last such move) is closed
  // (kIdleCloseCode), whether PINGs come or not; a stream opened before then is first
  // left to finish or reach its own limit above. It is also the QUIC idle timeout, after
  // which a peer that went silent is dropped without a word.
  std::chrono::milliseconds idle_timeout{30000};
  // When every slot is taken, a new peer that has proven its address takes a slot from
  // the address holding the most connections, from the one of them that moved least
  // recently (kSlotTakenCode): at once while that address holds at least two more than the
  // newcomer's, so that no crowd of addresses outnumbers one that has just come. Where
  // the trade would be even (every address holding one, say), only a connection that has
  // moved nothing for this long gives way. A transfer in progress moves many times a
  // second, so it is never the one to go; a connection that waits between requests may
  // be, and its peer connects again.
  std::chrono::milliseconds evictable_after{2000};
  // A handshake not finished this long after the client's first Initial ends without a
  // word: a few round trips on the slowest path, with room for lost packets.
  std::chrono::seconds handshake_timeout{10};
  // Bytes the streams' handlers may hold for their replies at once, over the whole
  // endpoint (read and not yet acknowledged by the peer), shared out max-min: equally over
  // the peer addresses that hold or wait for some, then over each address's connections,
  // then over each connection's streams. Each stream reads no further ahead of its peer's
  // flow-control credit, so a peer that never reads holds nothing beyond what it has not
  // acknowledged. A transfer holds about what it has in flight: a 256 MiB one over
  // loopback held at most 640 KiB, and 16 MiB is what a path of 1 Gbit/s with a 128 ms
  // round trip keeps in flight. With what 128 connections cost beside it, the endpoint
  // stays within 64 MiB of its size at rest whatever its peers do (128 connections of 16
  // streams that never read took it 34 MiB past); a stream that finds no room waits
  // until some is given back, and that wait is the endpoint's: it counts against none of
  // the time limits above.
  std::size_t reply_memory = std::size_t{16} << 20;
  // While a stream waits for reply memory that its address is owed, an address that holds
  // more than its share gives back first: its connection that has acknowledged nothing
  // the longest is closed (kMemoryReclaimedCode) once it has acknowledged nothing for
  // this long, and its memory comes back at once. A transfer acknowledges many times a
  // second, even on a slow path (a few round trips of a second's worth), so it never
  // goes; the same time as evictable_after, for the same reason.
  std::chrono::milliseconds give_back_after{2000};
};

// Application error codes of the endpoint's own (the protocol served has codes of its
// own beside these).
// A stream of a connection that negotiated no protocol the endpoint still serves is reset.
inline constexpr std::uint64_t kNoProtocolCode = 0x100;
// Every connection gets a CONNECTION_CLOSE when the endpoint shuts down (Ctrl-C on the
// serving command).
inline constexpr std::uint64_t kEndpointShutdownCode = 0x102;
// A stream is reset whose request did not arrive whole within the request timeout.
inline constexpr std::uint64_t kRequestTimeoutCode = 0x103;
// A stream is reset whose reply moved no byte within the no-progress timeout.
inline constexpr std::uint64_t kReplyStalledCode = 0x104;
// A connection that moved nothing for the idle timeout is closed.
inline constexpr std::uint64_t kIdleCloseCode = 0x105;
// A connection gave its slot to a new peer while every slot was taken.
inline constexpr std::uint64_t kSlotTakenCode = 0x106;
// A connection that held reply memory over its address's share, and had acknowledged
// nothing for a while, was closed so that a peer owed memory gets it.
inline constexpr std::uint64_t kMemoryReclaimedCode = 0x107;

}  // namespace vesk::quic
