#include "reply_memory.hpp"

#include <algorithm>

namespace vesk::quic {

std::uint64_t ReplyMemory::room(std::size_t held, std::uint64_t credit) const {
  // One that holds nothing yet asks for a share beside those that do.
  std::size_t share = budget_ / (holders_ + (held == 0 ? 1 : 0));
  if (held >= share) return 0;
  // Below its share, a connection may take a whole piece even where that takes it a
  // little past: never past the budget.
  std::uint64_t piece = std::min<std::uint64_t>({credit, kPiece, budget_});
  std::uint64_t room =
      std::min<std::uint64_t>(std::max<std::uint64_t>(share - held, piece), left());
  return room >= piece ? std::min(room, credit) : 0;
}

bool ReplyMemory::moved(std::size_t from, std::size_t to) {
  held_ = held_ - from + to;
  if (from == 0 && to > 0) ++holders_;
  if (from > 0 && to == 0) --holders_;
  return to < from && piece_free();
}

}  // namespace vesk::quic
