// Who gives way to a newcomer when every slot is taken, and whose memory comes back when
// a stream is owed some: networks share before addresses, addresses before connections.
#include "give_way.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::quic {
namespace {

constexpr Instant kSecond = 1'000'000'000;
constexpr Instant kNow = 100 * kSecond;

// A network's key, and its addresses' keys, for the cases: "n1" holds "n1.a", "n1.b", ...
struct Peer {
  std::string network;
  std::string address;
};

Peer peer(const std::string& network, const std::string& host) {
  return {network, network + "." + host};
}

// Connections in a slot, kept alive for the holders' string views.
class Slots {
 public:
  // `count` connections from `who`, the first one last moved at `moved`, each of the others
  // a tenth of a second before the one added before it; quiet from `quiet` (by default
  // two seconds after it moved).
  Slots& add(const Peer& who, int count, Instant moved, std::optional<Instant> quiet = {}) {
    for (int i = 0; i < count; ++i) {
      Instant at = moved - static_cast<Instant>(i) * kSecond / 10;
      entries_.push_back({who, at, quiet.value_or(at + 2 * kSecond)});
    }
    return *this;
  }

  // A claim of `who`'s given up lately, that still counts until `until`.
  Slots& spend(const Peer& who, Instant until) {
    spent_.push_back({who, until});
    return *this;
  }

  std::vector<SpentClaim> spent() const {
    std::vector<SpentClaim> out;
    for (const auto& claim : spent_)
      out.push_back({claim.who.network, claim.who.address, claim.until});
    return out;
  }

  std::vector<SlotHolder> holders() const {
    std::vector<SlotHolder> out;
    for (const auto& entry : entries_) {
      out.push_back({entry.who.network, entry.who.address, entry.moved, entry.quiet});
    }
    return out;
  }

 private:
  struct Entry {
    Peer who;
    Instant moved;
    Instant quiet;
  };
  struct Claim {
    Peer who;
    Instant until;
  };
  std::vector<Entry> entries_;
  std::vector<Claim> spent_;
};

TEST(SlotToTakeTest, TheNetworkHoldingMostGivesWayThenTheAddressAsTheSharesSay) {
  const Peer a = peer("n1", "a"), b = peer("n1", "b"), c = peer("n2", "c"), d = peer("n3", "d");
  struct Case {
    const char* name;
    Slots slots;
    Peer newcomer;
    std::optional<std::size_t> expected;
  };
  const std::vector<Case> cases = {
      // Fault: 130 addresses of one /24, one connection each, every trade even: a crowd
      // asking for what it never took kept every slot from a newcomer.
      {"a network of many addresses gives way to a network holding nothing, at once",
       Slots().add(a, 1, kNow - kSecond / 2).add(b, 1, kNow - kSecond), peer("n9", "x"), 1},
      {"at once, however recently it moved: the biggest address of the biggest network",
       Slots().add(c, 1, kNow).add(a, 2, kNow).add(b, 1, kNow - kSecond), d, 2},
      {"one more than the newcomer's network, and quiet: an even trade",
       Slots().add(c, 1, kNow - 10 * kSecond).add(a, 1, kNow - 5 * kSecond), d, 0},
      {"one more than the newcomer's network, all still moving: no one",
       Slots().add(c, 1, kNow - kSecond).add(a, 1, kNow - kSecond / 2), d, std::nullopt},
      {"a request's grace keeps a connection from counting as quiet",
       Slots().add(c, 1, kNow - 10 * kSecond, kNow + kSecond), d, std::nullopt},
      {"no more than the newcomer's network: never, however quiet",
       Slots().add(d, 2, kNow).add(a, 1, kNow - 50 * kSecond).add(c, 2, kNow - 50 * kSecond), d,
       std::nullopt},
      // Within the newcomer's own network, its addresses share as networks do.
      {"the newcomer's own network: its address holding most, at once",
       Slots().add(a, 3, kNow).add(c, 1, kNow - 50 * kSecond), b, 2},
      {"the newcomer's own network, one each: only a quiet one",
       Slots().add(a, 1, kNow).add(b, 1, kNow - 9 * kSecond), peer("n1", "new"), 1},
      {"the newcomer's own quiet connection, when no one else can",
       Slots().add(a, 2, kNow - 5 * kSecond).add(c, 1, kNow - 50 * kSecond), a, 1},
      // Fault: a crowd of more peers than slots, closed for taking nothing, came straight
      // back and took every quiet slot as it appeared; newcomers were let in 7 times in 25.
      {"a network whose claim just went for taking nothing counts it still",
       Slots().add(c, 1, kNow - 10 * kSecond).spend(peer("n3", "e"), kNow + kSecond), d,
       std::nullopt},
      {"a spent claim counts no more once its time is over",
       Slots().add(c, 1, kNow - 10 * kSecond).spend(peer("n3", "e"), kNow), d, 0},
      // A newcomer goes on from its own claim's clock: it is not counted against it twice.
      {"the newcomer's own claim is the one it takes over",
       Slots().add(c, 1, kNow - 10 * kSecond).spend(d, kNow + kSecond), d, 0},
      {"a second claim of its own address still counts",
       Slots().add(c, 1, kNow - 10 * kSecond).spend(d, kNow + kSecond).spend(d, kNow + kSecond), d,
       std::nullopt},
      {"an owed wait never counts as quiet", Slots().add(c, 1, kNow - 50 * kSecond, kNever), d,
       std::nullopt},
      // Fault: the network holding most went first, so an honest network of ten clients,
      // taking data or waiting for memory owed to it, gave its slots to a crowd of networks
      // that took nothing, while quiet connections of that crowd stayed.
      {"a quiet one goes before one taking data, whatever their networks hold",
       Slots().add(a, 3, kNow).add(c, 1, kNow - 10 * kSecond), d, 3},
      {"a quiet one goes before one waiting for memory owed to it",
       Slots().add(a, 3, kNow - 50 * kSecond, kNever).add(c, 1, kNow - 10 * kSecond), d, 3},
      {"with none quiet, the network holding most still goes at once",
       Slots().add(a, 3, kNow - 50 * kSecond, kNow + kSecond).add(c, 1, kNow), d, 2},
      {"with none quiet, one waiting for memory owed to it goes last",
       Slots().add(a, 2, kNow - 50 * kSecond, kNever).add(a, 1, kNow), d, 2},
  };
  for (const auto& c : cases) {
    auto holders = c.slots.holders();
    auto spent = c.slots.spent();
    EXPECT_EQ(slot_to_take(holders, spent, c.newcomer.network, c.newcomer.address, kNow),
              c.expected)
        << c.name;
  }
}

TEST(MemoryToReclaimTest, TheNetworkThenTheAddressMostOverItsShareGivesBackWhatWasNotTaken) {
  constexpr Instant kGrace = 2 * kSecond;
  struct Case {
    const char* name;
    std::vector<MemoryHolder> holders;
    bool starved;  // a stream owed memory waits in a network that holds none
    std::optional<std::size_t> victim;
    Instant next;
  };
  // Holders as {network, address, held, acked_at, network share, address share}.
  const std::vector<Case> cases = {
      {"the network most over its share, then its address most over, then the oldest",
       {{"n1", "a", 80, kNow - 9 * kSecond, 200, 100},
        {"n1", "b", 150, kNow - 3 * kSecond, 200, 100},
        {"n1", "b", 10, kNow - 8 * kSecond, 200, 100},
        {"n2", "c", 190, kNow - 99 * kSecond, 200, 200}},
       false,
       2,
       kNever},
      // Fault: an address over its share within a network that holds no more than its own
      // was never asked to give back, and its neighbour waited.
      {"a network at its share: its address over its share gives back",
       {{"n1", "a", 180, kNow - 9 * kSecond, 200, 100}, {"n2", "c", 150, kNow, 200, 200}},
       false,
       0,
       kNever},
      {"over its share but taking data: look again when its grace ends",
       {{"n1", "a", 150, kNow - kSecond, 100, 100}, {"n2", "c", 10, kNow - 99 * kSecond, 100, 100}},
       false,
       std::nullopt,
       kNow + kSecond},
      {"no one over a share: no one",
       {{"n1", "a", 100, kNow - 9 * kSecond, 100, 100}},
       false,
       std::nullopt,
       kNever},
      // Fault: with more networks than the budget has hand-outs, every network holding one
      // was at its share, so networks that took nothing kept theirs while an honest network
      // that had given its own back waited with nothing.
      {"a network left with nothing: one taking nothing gives back, though at its share",
       {{"n1", "a", 100, kNow - 9 * kSecond, 100, 100},
        {"n2", "c", 100, kNow - 3 * kSecond, 100, 100},
        {"n3", "d", 100, kNow, 100, 100}},
       true,
       0,
       kNever},
      {"a network left with nothing: those over a share first",
       {{"n1", "a", 100, kNow - 9 * kSecond, 100, 100},
        {"n2", "c", 150, kNow - 3 * kSecond, 100, 100}},
       true,
       1,
       kNever},
      {"a network left with nothing: never one taking data",
       {{"n3", "d", 100, kNow - kSecond / 2, 100, 100}},
       true,
       std::nullopt,
       kNow + 3 * kSecond / 2},
  };
  for (const auto& c : cases) {
    Reclaim reclaim = memory_to_reclaim(c.holders, kNow, kGrace, c.starved);
    EXPECT_EQ(reclaim.victim, c.victim) << c.name;
    EXPECT_EQ(reclaim.next, c.next) << c.name;
  }
}

}  // namespace
}  // namespace vesk::quic
