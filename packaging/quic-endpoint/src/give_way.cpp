#include "give_way.hpp"

#include <algorithm>
#include <string>
#include <tuple>
#include <unordered_map>

namespace vesk::quic {
namespace {

using Sums = std::unordered_map<std::string_view, std::size_t>;

std::size_t of(const Sums& sums, std::string_view key) {
  auto found = sums.find(key);
  return found == sums.end() ? 0 : found->second;
}

enum class Trade { Never, Even, AtOnce };

// How a holder whose side holds `held` weighs against a newcomer whose side holds `own`.
Trade weigh(std::size_t held, std::size_t own) {
  if (held >= own + 2) return Trade::AtOnce;
  if (held == own + 1) return Trade::Even;
  return Trade::Never;
}

std::size_t over(std::size_t held, std::size_t share) {
  return held > share ? held - share : 0;
}

}  // namespace

std::optional<std::size_t> slot_to_take(std::span<const SlotHolder> holders,
                                        std::span<const SpentClaim> spent, std::string_view network,
                                        std::string_view address, Instant now) {
  Sums networks;
  Sums addresses;
  for (const SlotHolder& holder : holders) {
    ++networks[holder.network];
    ++addresses[holder.address];
  }
  bool own_claim = false;
  for (const SpentClaim& claim : spent) {
    if (claim.until <= now) continue;
    // One claim of the newcomer's own address is the one it takes over: its own.
    if (!own_claim && claim.address == address) {
      own_claim = true;
      continue;
    }
    ++networks[claim.network];
    ++addresses[claim.address];
  }
  std::optional<std::size_t> chosen;
  auto rank = [&](const SlotHolder& holder) {
    // A quiet one first, whatever its side holds: a peer that takes nothing never keeps one
    // that takes data, or one that waits for memory owed to it, from being let alone. One
    // waiting for memory owed to it last: the wait is the endpoint's. Then the most-holding
    // network, then address; then the least recently moved.
    return std::tuple(holder.quiet_at <= now, holder.quiet_at != kNever,
                      of(networks, holder.network), of(addresses, holder.address),
                      ~holder.moved_at);
  };
  for (std::size_t i = 0; i < holders.size(); ++i) {
    const SlotHolder& holder = holders[i];
    Trade trade = Trade::Even;  // the newcomer's own address
    if (holder.network != network) {
      trade = weigh(of(networks, holder.network), of(networks, network));
    } else if (holder.address != address) {
      trade = weigh(of(addresses, holder.address), of(addresses, address));
    }
    if (trade == Trade::Never || (trade == Trade::Even && holder.quiet_at > now)) continue;
    if (!chosen || rank(holder) > rank(holders[*chosen])) chosen = i;
  }
  return chosen;
}

Reclaim memory_to_reclaim(std::span<const MemoryHolder> holders, Instant now, Instant grace,
                          bool starved) {
  Sums networks;
  Sums addresses;
  for (const MemoryHolder& holder : holders) {
    networks[holder.network] += holder.held;
    addresses[holder.address] += holder.held;
  }
  auto rank = [&](const MemoryHolder& holder) {
    return std::tuple(over(of(networks, holder.network), holder.network_share),
                      over(of(addresses, holder.address), holder.address_share), ~holder.acked_at);
  };
  Reclaim reclaim;
  for (std::size_t i = 0; i < holders.size(); ++i) {
    const MemoryHolder& holder = holders[i];
    auto ranked = rank(holder);
    bool over_a_share = std::get<0>(ranked) > 0 || std::get<1>(ranked) > 0;
    if (holder.held == 0 || !(over_a_share || starved)) continue;
    if (holder.acked_at + grace > now) {
      reclaim.next = std::min(reclaim.next, holder.acked_at + grace);
      continue;
    }
    if (!reclaim.victim || rank(holder) > rank(holders[*reclaim.victim])) reclaim.victim = i;
  }
  if (reclaim.victim) reclaim.next = kNever;
  return reclaim;
}

}  // namespace vesk::quic
