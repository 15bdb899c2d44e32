#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vesk::quic {

// What one endpoint allows its peers. A peer's claim is what it takes: a connection moves
// only when its peer acknowledges data it asked for (a blob's bytes), never for a request,
// an answer that carries no data, a PING or a new stream. Every wait below ends at a stated
// time, whatever else the peer sends, and the memory replies hold is bounded over the whole
// endpoint. Slots and reply memory are shared max-min over the peers' networks (an IPv4
// /24, an IPv6 /48), then over the addresses of a network (an IPv4 address, an IPv6 /64),
// then over connections and streams. docs/blob-protocol.md lists these values for the blob
// service.
struct EndpointLimits {
  // Connections at once, half-open ones included: each costs its TLS session and its
  // QUIC state, about 90 KiB (140 KiB with 16 streams open, as measured), so this bounds
  // what peers can make the endpoint keep.
  std::size_t max_connections = 128;
  // Connections from one peer address at once (an IPv4 address, or the /64 network of an
  // IPv6 one, since one host commonly holds a whole /64), so no single peer can take every
  // slot.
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
  // A connection whose peer has taken no data for this long (since its handshake, or the
  // last data byte it acknowledged) is closed (kIdleCloseCode), whatever its streams wait
  // for and whether PINGs or requests come or not. It is also the QUIC idle timeout, after
  // which a peer that went silent is dropped without a word.
  std::chrono::milliseconds idle_timeout{30000};
  // The first request a connection sends after it last took data has this long to show
  // its first acknowledged data byte before the connection counts as quiet or idle: a
  // round trip on a slow path (some 600 ms by geostationary satellite) with the store's
  // read and the peer's acknowledgement delay beside it. One grace between two movements,
  // not one a request, so asking again and again for what is never taken holds nothing.
  std::chrono::milliseconds request_grace{1000};
  // When every slot is taken, a new peer that has proven its address takes a slot: from
  // the network holding the most connections, and within it from the address holding the
  // most (kSlotTakenCode). At once while that network (or, in the newcomer's own network,
  // that address) holds at least two more than the newcomer's, so that no crowd of
  // addresses or networks outnumbers one that has just come. Where the trade would be
  // even (every network holding one, say), only a connection whose peer has taken no data
  // for this long gives way, and such a quiet one goes before any other. A transfer takes
  // data many times a second, so it is never the one to go; a connection that waits between
  // requests may be, and its peer connects again. A connection that took no data leaves its
  // claim (its count and its clock) behind for this long however it ended, and a new
  // connection of its address goes on from it: closing and connecting again makes no peer
  // fresher.
  std::chrono::milliseconds evictable_after{2000};
  // A handshake not finished this long after the client's first Initial ends without a
  // word: a few round trips on the slowest path, with room for lost packets.
  std::chrono::seconds handshake_timeout{10};
  // Bytes the streams' handlers may hold for their replies at once, over the whole
  // endpoint (read and not yet acknowledged by the peer), shared out max-min: equally over
  // the networks that hold or wait for some, then over each network's addresses, then each
  // address's connections, then each connection's streams. Each stream reads no further
  // ahead of its peer's flow-control credit, so a peer that never reads holds nothing
  // beyond what it has not acknowledged. A transfer holds about what it has in flight: a
  // 256 MiB one over loopback held at most 640 KiB, and 16 MiB is what a path of 1 Gbit/s
  // with a 128 ms round trip keeps in flight. With what 128 connections cost beside it,
  // the endpoint stays within 64 MiB of its size at rest whatever its peers do (128
  // connections of 16 streams that never read took it 34 MiB past). A stream that finds no
  // room waits until some is given back. A wait for memory owed to it, which other
  // addresses hold, is the endpoint's: it counts against none of the time limits above. A
  // wait on what its own address or connection holds is its own, and they run.
  std::size_t reply_memory = std::size_t{16} << 20;
  // While a stream waits for reply memory that it is owed, a network or address that holds
  // more than its share gives back first: its connection that has taken no data the
  // longest is closed (kMemoryReclaimedCode) once it has taken none for this long, and its
  // memory comes back at once. A transfer acknowledges many times a second, even on a slow
  // path (a few round trips of a second's worth), so it never goes; the same time as
  // evictable_after, for the same reason.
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
// A connection whose peer took no data for the idle timeout is closed.
inline constexpr std::uint64_t kIdleCloseCode = 0x105;
// A connection gave its slot to a new peer while every slot was taken.
inline constexpr std::uint64_t kSlotTakenCode = 0x106;
// A connection that held reply memory over its network's or address's share, and had
// taken no data for a while, was closed so that a peer owed memory gets it.
inline constexpr std::uint64_t kMemoryReclaimedCode = 0x107;

}  // namespace vesk::quic
