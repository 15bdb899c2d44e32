// Who gives way to a newcomer when every slot is taken, and whose memory comes back when
// a stream is owed some.
#include "give_way.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vesk::quic {
namespace {

constexpr Instant kSecond = 1'000'000'000;
constexpr Instant kNow = 100 * kSecond;
constexpr Instant kEvictableAfter = 2 * kSecond;

// `count` connections from `address`, the first one having moved at `first`, each of the
// others a tenth of a second before the one added before it.
void add(std::vector<SlotHolder>& holders, std::string_view address, int count, Instant first,
         bool transferring = false) {
  for (int i = 0; i < count; ++i) {
    holders.push_back({address, first - static_cast<Instant>(i) * kSecond / 10, transferring});
  }
}

TEST(SlotToTakeTest, TheAddressHoldingMostGivesWayAsTheSharesSay) {
  struct Case {
    const char* name;
    std::vector<SlotHolder> holders;
    std::string_view newcomer;
    std::optional<std::size_t> expected;
  };
  std::vector<Case> cases;
  {
    // Fault: a crowd whose connections each moved within the last two seconds (a cheap
    // request now and then) kept every slot from a new address.
    Case c{"a busy crowd gives way to a new address at once", {}, "new", {}};
    add(c.holders, "b", 3, kNow - kSecond / 2);
    add(c.holders, "c", 4, kNow - kSecond / 2);
    c.holders[4].moved_at = kNow - kSecond;  // c's least recent
    c.expected = 4;
    cases.push_back(c);
  }
  {
    Case c{"one more than the newcomer's, and quiet: an even trade", {}, "n", {}};
    add(c.holders, "n", 1, kNow - 10 * kSecond);
    add(c.holders, "b", 2, kNow - 5 * kSecond);
    c.expected = 2;
    cases.push_back(c);
  }
  {
    Case c{"one more than the newcomer's, but moving: no one", {}, "n", {}};
    add(c.holders, "n", 1, kNow - kSecond);
    add(c.holders, "b", 2, kNow - kSecond / 2);
    cases.push_back(c);
  }
  {
    Case c{"no more than the newcomer's: never, however quiet", {}, "n", {}};
    add(c.holders, "n", 2, kNow);
    add(c.holders, "b", 2, kNow - 50 * kSecond);
    add(c.holders, "c", 1, kNow - 50 * kSecond);
    cases.push_back(c);
  }
  {
    Case c{"the newcomer's own quiet connection, when no other address can", {}, "n", {}};
    add(c.holders, "n", 2, kNow - 5 * kSecond);
    add(c.holders, "b", 1, kNow - 50 * kSecond);
    add(c.holders, "c", 1, kNow - 50 * kSecond);
    c.expected = 1;
    cases.push_back(c);
  }
  {
    Case c{"one connection per address: the quiet longest", {}, "new", {}};
    add(c.holders, "a", 1, kNow - 3 * kSecond);
    add(c.holders, "b", 1, kNow - 9 * kSecond);
    add(c.holders, "c", 1, kNow - kSecond);
    c.expected = 1;
    cases.push_back(c);
  }
  {
    Case c{"a transfer is never the one to go", {}, "new", {}};
    add(c.holders, "a", 3, kNow - 9 * kSecond, true);
    add(c.holders, "b", 2, kNow - kSecond);
    c.expected = 4;
    cases.push_back(c);
  }
  for (const auto& c : cases) {
    EXPECT_EQ(slot_to_take(c.holders, c.newcomer, kNow, kEvictableAfter), c.expected) << c.name;
  }
}

TEST(MemoryToReclaimTest, TheAddressMostOverItsShareGivesBackWhatWasNotAcknowledged) {
  constexpr std::size_t kShare = 100;
  constexpr Instant kGrace = 2 * kSecond;
  struct Case {
    const char* name;
    std::vector<MemoryHolder> holders;
    std::optional<std::size_t> victim;
    Instant next;
  };
  const std::vector<Case> cases = {
      {"the one that acknowledged nothing the longest, of the address most over",
       {{"a", 80, kNow - 9 * kSecond},
        {"a", 80, kNow - 3 * kSecond},
        {"b", 60, kNow - 8 * kSecond},
        {"b", 60, kNow - 5 * kSecond},
        {"b", 60, kNow - 4 * kSecond},
        {"c", 90, kNow - 99 * kSecond}},
       2,
       kNever},
      {"over its share but acknowledging: look again when its grace ends",
       {{"a", 150, kNow - kSecond}, {"c", 10, kNow - 99 * kSecond}},
       std::nullopt,
       kNow + kSecond},
      {"no one over its share: no one", {{"a", 100, kNow - 9 * kSecond}}, std::nullopt, kNever},
  };
  for (const auto& c : cases) {
    Reclaim reclaim = memory_to_reclaim(c.holders, kShare, kNow, kGrace);
    EXPECT_EQ(reclaim.victim, c.victim) << c.name;
    EXPECT_EQ(reclaim.next, c.next) << c.name;
  }
}

}  // namespace
}  // namespace vesk::quic
