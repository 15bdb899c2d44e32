#include "reply_memory.hpp"

#include <algorithm>

namespace vesk::quic {

std::size_t ReplyMemory::room(std::size_t held) const {
  // One that holds nothing yet asks for a share beside those that do.
  std::size_t share = budget_ / (holders_ + (held == 0 ? 1 : 0));
  std::size_t own = share > held ? share - held : 0;
  std::size_t left = budget_ > held_ ? budget_ - held_ : 0;
  return std::min(own, left);
}

bool ReplyMemory::moved(std::size_t from, std::size_t to) {
  held_ = held_ - from + to;
  if (from == 0 && to > 0) ++holders_;
  if (from > 0 && to == 0) --holders_;
  return to < from;
}

}  // namespace vesk::quic
