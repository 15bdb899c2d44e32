#pragma once

#include <ngtcp2/ngtcp2.h>

#include <cstddef>
#include <functional>

#include "support/core/bytes.hpp"

namespace vesk::quic {

// Where the endpoint's datagrams go: a UDP socket, or a capture in tests and
// the fuzzer, so the whole packet path runs without a network.
class DatagramSink {
 public:
  enum class Sent { Done, WouldBlock };

  virtual ~DatagramSink() = default;

  // Sends `data` from the path's local address to its remote one; with
  // `segment_size` set, `data` is several packets of that size (the last may
  // be shorter). Datagrams the network refuses count as sent: QUIC notices.
  virtual Sent send(const ngtcp2_path& path, ByteView data, std::size_t segment_size) = 0;

  // Calls `ready` once the sink may take datagrams again; with false when it never will.
  virtual void wait_writable(std::function<void(bool)> ready) = 0;

  // Sends one datagram, waiting briefly for room: the last word to a peer
  // before the endpoint goes.
  virtual void send_last(const ngtcp2_path& path, ByteView data) = 0;
};

}  // namespace vesk::quic
