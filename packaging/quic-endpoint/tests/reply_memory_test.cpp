// How the endpoint's memory for replies is handed out between connections.
#include "reply_memory.hpp"

#include <gtest/gtest.h>

namespace vesk::quic {
namespace {

constexpr std::size_t kPiece = ReplyMemory::kPiece;
constexpr std::uint64_t kMuch = std::uint64_t{1} << 40;  // a peer's credit that binds nothing

TEST(ReplyMemoryTest, ALoneConnectionMayTakeItAll) {
  ReplyMemory memory(16 * kPiece);
  EXPECT_EQ(memory.room(0, kMuch), 16 * kPiece);
  // Less than a piece only when the peer's credit asks for less.
  EXPECT_EQ(memory.room(0, 100), 100u);
}

TEST(ReplyMemoryTest, ConnectionsShareItAndNoneGoesPastTheBudget) {
  ReplyMemory memory(16 * kPiece);
  memory.moved(0, 8 * kPiece);
  memory.moved(0, 6 * kPiece);
  // Three would hold some: a newcomer's share is a third, less what is gone already.
  EXPECT_EQ(memory.room(0, kMuch), 2 * kPiece);
  // One already past its share gets nothing.
  EXPECT_EQ(memory.room(8 * kPiece, kMuch), 0u);
  // One below it gets what is left, and no more.
  EXPECT_EQ(memory.room(6 * kPiece, kMuch), 2 * kPiece);
}

TEST(ReplyMemoryTest, OneBelowItsShareGetsAWholePieceNeverASliver) {
  struct Case {
    const char* name;
    std::size_t held;  // by the asking connection
    std::uint64_t expected;
  };
  // 16 connections out of 16 pieces: a share of one piece each. Those that ask hold a
  // few bytes (a reply's first ones), the rest as much.
  const std::vector<Case> cases = {
      {"a few bytes below its share", 9, kPiece},
      {"at its share", kPiece, 0},
  };
  for (const auto& c : cases) {
    ReplyMemory memory(16 * kPiece);
    memory.moved(0, c.held);
    for (int i = 1; i < 16; ++i) memory.moved(0, 9);
    EXPECT_EQ(memory.room(c.held, kMuch), c.expected) << c.name;
  }
  // Less than a piece left: nothing rather than a sliver.
  ReplyMemory memory(4 * kPiece);
  memory.moved(0, 4 * kPiece - 10);
  EXPECT_EQ(memory.room(0, kMuch), 0u);
  EXPECT_FALSE(memory.piece_free());
}

TEST(ReplyMemoryTest, GivingBackAPieceIsTheTimeToWakeWaiters) {
  ReplyMemory memory(2 * kPiece);
  EXPECT_FALSE(memory.moved(0, 2 * kPiece));
  EXPECT_FALSE(memory.moved(2 * kPiece, 2 * kPiece - 10)) << "a sliver feeds no one";
  EXPECT_TRUE(memory.moved(2 * kPiece - 10, kPiece));
  EXPECT_EQ(memory.room(0, kMuch), kPiece);
}

}  // namespace
}  // namespace vesk::quic
