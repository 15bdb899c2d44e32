#pragma once

#include <cstddef>

namespace vesk::quic {

// The memory the stream handlers of one endpoint hold for their replies
// (EndpointLimits::reply_memory), counted per connection. A connection may take up to an
// equal share of the whole among those that hold some: a lone transfer may use it all,
// while connections whose peers never acknowledge cannot keep a newcomer waiting for
// longer than it takes them to fall back to their share.
class ReplyMemory {
 public:
  explicit ReplyMemory(std::size_t budget) : budget_(budget) {}

  // How many more bytes a connection that holds `held` may take.
  std::size_t room(std::size_t held) const;

  // A connection's holding went from `from` bytes to `to`. True when that gave some back.
  bool moved(std::size_t from, std::size_t to);

 private:
  std::size_t budget_;
  std::size_t held_ = 0;     // over all connections
  std::size_t holders_ = 0;  // connections that hold some
};

}  // namespace vesk::quic
