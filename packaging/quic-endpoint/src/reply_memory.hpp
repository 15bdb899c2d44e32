#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace vesk::quic {

// The memory the stream handlers of one endpoint hold for their replies
// (EndpointLimits::reply_memory), counted per connection. A connection may take up to an
// equal share of the whole among those that hold some: a lone transfer may use it all,
// while connections whose peers never acknowledge cannot keep a newcomer waiting for
// longer than it takes them to fall back to their share.
//
// Memory is handed out a whole piece at a time (kPiece), or all that the peer's credit
// asks for when that is less: a read cut to a sliver of room costs a system call and a
// buffer for a few bytes, and a transfer made of slivers is slow for everyone. So a
// connection below its share may take a whole piece, though that takes it a little past.
class ReplyMemory {
 public:
  static constexpr std::size_t kPiece = 128 * 1024;

  explicit ReplyMemory(std::size_t budget) : budget_(budget) {}

  // How many bytes a stream whose peer grants `credit` more may read now, when its
  // connection holds `held`: 0, or at least a piece (or the credit, when less).
  std::uint64_t room(std::size_t held, std::uint64_t credit) const;

  // A connection's holding went from `from` bytes to `to`. True when that gave back some
  // and a piece is free: the time to wake streams that wait.
  bool moved(std::size_t from, std::size_t to);

  // Whether a connection that holds nothing could be given a piece now.
  bool piece_free() const { return left() >= std::min(kPiece, budget_); }

 private:
  std::size_t left() const { return budget_ > held_ ? budget_ - held_ : 0; }

  std::size_t budget_;
  std::size_t held_ = 0;     // over all connections
  std::size_t holders_ = 0;  // connections that hold some
};

}  // namespace vesk::quic
