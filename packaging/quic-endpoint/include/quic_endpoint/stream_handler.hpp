#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "support/core/bytes.hpp"

namespace vesk::quic {

// A reply offset that no reply reaches.
inline constexpr std::uint64_t kNoData = UINT64_MAX;

// The bytes a stream has ready to send next. `fin` marks them as the last.
struct Outgoing {
  ByteView data;
  bool fin = false;
};

// The application side of one bidirectional stream that a peer opened. The endpoint
// calls the handlers of all its streams from one thread at a time, so handlers of one
// protocol may share state without a lock.
class StreamHandler {
 public:
  virtual ~StreamHandler() = default;

  // Bytes the peer sent, in order; `fin` once it has finished its side.
  virtual void on_receive(ByteView data, bool fin) = 0;

  // The next bytes to send; they stay valid until acknowledged (see on_acked). `room` is
  // how many bytes the handler may add to what it has ready and not yet sent: the peer's
  // flow-control credit left, within the endpoint's memory for replies. It reads or makes
  // no more than that, so asked with 0 it hands back only what it already had ready.
  virtual Outgoing next_to_send(std::uint64_t room) = 0;

  // `count` bytes of the last next_to_send() went into packets.
  virtual void on_sent(std::size_t count) = 0;

  // The peer has every byte before stream offset `offset`.
  virtual void on_acked(std::uint64_t offset) = 0;

  // The stream offset from which the reply's bytes are the data the peer asked for, or
  // kNoData while the reply carries none (an answer that nothing is held, say). Only the
  // peer's acknowledgement of data moves its connection: what it takes is its claim.
  virtual std::uint64_t data_begins() const = 0;

  // Bytes of memory the handler holds for its reply: made, and not yet acknowledged.
  // The endpoint bounds their sum over all its streams (EndpointLimits::reply_memory).
  virtual std::size_t buffered() const = 0;

  // An application error code when the handler cannot go on; the stream is reset.
  virtual std::optional<std::uint64_t> failure() const = 0;
};

// Makes the handler of each stream opened on a connection of one protocol.
class ProtocolHandler {
 public:
  virtual ~ProtocolHandler() = default;
  virtual std::unique_ptr<StreamHandler> open_stream() = 0;
};

// An application protocol the endpoint accepts, by its ALPN identifier.
struct Protocol {
  std::string alpn;
  std::shared_ptr<ProtocolHandler> handler;
};

}  // namespace vesk::quic
