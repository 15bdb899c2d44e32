#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app_registry/fetch_ticket.hpp"
#include "support/core/bytes.hpp"
#include "support/core/error.hpp"

namespace vesk::testing {

struct FetchOptions {
  // Which loopback address to dial: AF_INET for 127.0.0.1, AF_INET6 for ::1.
  int family = AF_INET;
  std::chrono::milliseconds timeout{20000};
  // Sent instead of the ticket's hash, to see how the endpoint takes odd requests.
  std::optional<Bytes> raw_request;
  // The TLS server name sent; none when empty.
  std::string server_name;
  // The application protocol offered in the handshake.
  std::string alpn = "vesk-blobs/1";
  // Without it the blob is hashed as it arrives and not kept (for large transfers).
  bool keep_body = true;
  // The address to send from, of `family` (for example "127.0.0.2", or an IPv6 address of a
  // prefix routed to loopback); the system's choice when empty.
  std::string source;
  // Stop once the handshake is done, leaving the connection open (the
  // endpoint holds it until its idle timeout).
  bool handshake_only = false;
  // A slow reader: one read (up to one batch of packets) each time this has passed.
  std::chrono::milliseconds pause{0};
  // Learns the error code of a CONNECTION_CLOSE from the endpoint (through the
  // library's log, which slows a large transfer).
  bool watch_close = false;

  // Ways of holding what the endpoint gives without using it.
  // Opens no stream: the connection sits there until the endpoint closes it, the timeout
  // passes or `stop` is set.
  bool request = true;
  // Sends a PING whenever the connection has been quiet this long (none when zero).
  std::chrono::milliseconds keep_alive{0};
  // The last byte of the request and its end go this long after the rest (a slow sender;
  // with a long wait, one that never finishes its request).
  std::optional<std::chrono::milliseconds> request_end_after;
  // The same request on this many streams at once; the reply of the first is the one
  // returned and checked.
  int streams = 1;
  // A peer that never reads: each reply gets this much flow-control credit and never more.
  std::optional<std::uint64_t> receive_window;
  // A peer that never acknowledges a reply: once the handshake is done, every received
  // datagram longer than this is dropped unread (the small ones, with no reply bytes in
  // them, are read, so the connection stays up).
  std::optional<std::size_t> drop_received_over;
  // Asks again on a new stream every this long plus a random part of `request_spread`,
  // until stopped or closed, instead of returning the first reply.
  std::chrono::milliseconds request_every{0};
  std::chrono::milliseconds request_spread{0};
  // Closes the connection (CONNECTION_CLOSE, no error) once the reply is whole, as a
  // client that is done sends it, instead of leaving it to the idle timeout.
  bool close_at_end = false;
  // Closes the connection (CONNECTION_CLOSE, no error) this long after the request went
  // (after the handshake, when it sends none), and ends as "closed by the client", if the
  // reply has not come by then.
  std::optional<std::chrono::milliseconds> close_after;
  // Ends the wait early once set (as "stopped").
  const std::atomic<bool>* stop = nullptr;
  // Counted up once the handshake is done.
  std::atomic<int>* handshakes = nullptr;
};

// The endpoint's reply: its status byte and, when found, the blob's size and bytes.
struct FetchReply {
  std::uint8_t status = 0;
  std::uint64_t size = 0;
  Bytes body;
};

// Dials the ticket's endpoint on loopback (with the port of the ticket's
// address), insists that the server certificate's Ed25519 key is the ticket's
// endpoint id, asks for the ticket's blob and checks its length and BLAKE3 hash.
Result<FetchReply> fetch_blob(const FetchTicket& ticket, const FetchOptions& options = {});
Result<FetchReply> fetch_blob(std::string_view ticket_text, const FetchOptions& options = {});

// What the first Initial does to its ClientHello.
enum class Hello {
  Whole,
  // The transport parameters go under the drafts' extension codepoint (0xffa5), as a
  // draft client on another stack sends them.
  DraftParameters,
  // Only the first half of it is sent, as by a client whose hello spans two Initials
  // and whose second one never comes.
  FirstHalf,
};

// The first datagram a client sends to open a connection with QUIC `version`
// (one the library can speak: 1, the drafts 29 to 32, 0x709a50c4): a real
// Initial with a ClientHello, padded to 1200 bytes.
Result<Bytes> client_initial(std::uint32_t version, Hello hello = Hello::Whole);

}  // namespace vesk::testing
