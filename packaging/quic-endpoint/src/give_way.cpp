#include "give_way.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace vesk::quic {
namespace {

template <class Holder, class Measure>
std::unordered_map<std::string_view, std::size_t> per_address(std::span<const Holder> holders,
                                                              Measure measure) {
  std::unordered_map<std::string_view, std::size_t> sums;
  for (const Holder& holder : holders) sums[holder.address] += measure(holder);
  return sums;
}

}  // namespace

std::optional<std::size_t> slot_to_take(std::span<const SlotHolder> holders,
                                        std::string_view newcomer, Instant now,
                                        Instant evictable_after) {
  auto slots = per_address(holders, [](const SlotHolder&) { return std::size_t{1}; });
  auto found = slots.find(newcomer);
  std::size_t own = found == slots.end() ? 0 : found->second;
  std::optional<std::size_t> chosen;
  std::size_t chosen_slots = 0;
  for (std::size_t i = 0; i < holders.size(); ++i) {
    const SlotHolder& holder = holders[i];
    std::size_t held = slots[holder.address];
    // A connection of the newcomer's own address is an even trade too.
    bool even = held == own + 1 || holder.address == newcomer;
    if (holder.transferring || (held <= own && !even)) continue;
    bool quiet = holder.moved_at + evictable_after <= now;
    if (even && !quiet) continue;
    bool better = !chosen || held > chosen_slots ||
                  (held == chosen_slots && holder.moved_at < holders[*chosen].moved_at);
    if (better) {
      chosen = i;
      chosen_slots = held;
    }
  }
  return chosen;
}

Reclaim memory_to_reclaim(std::span<const MemoryHolder> holders, std::size_t address_share,
                          Instant now, Instant grace) {
  auto held = per_address(holders, [](const MemoryHolder& holder) { return holder.held; });
  Reclaim reclaim;
  std::size_t chosen_over = 0;
  for (std::size_t i = 0; i < holders.size(); ++i) {
    const MemoryHolder& holder = holders[i];
    std::size_t address_held = held[holder.address];
    if (holder.held == 0 || address_held <= address_share) continue;
    if (holder.acked_at + grace > now) {
      reclaim.next = std::min(reclaim.next, holder.acked_at + grace);
      continue;
    }
    std::size_t over = address_held - address_share;
    bool better = !reclaim.victim || over > chosen_over ||
                  (over == chosen_over && holder.acked_at < holders[*reclaim.victim].acked_at);
    if (better) {
      reclaim.victim = i;
      chosen_over = over;
    }
  }
  if (reclaim.victim) reclaim.next = kNever;
  return reclaim;
}

}  // namespace vesk::quic
