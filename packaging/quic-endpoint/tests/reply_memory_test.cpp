// How the endpoint's memory for replies is shared out: by peer network, then address, then
// connection, then stream; who waits, who is owed, who is woken, and what goes back when a
// stream or connection goes.
#include "reply_memory.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vesk::quic {
namespace {

constexpr std::size_t kPiece = ReplyMemory::kPiece;
constexpr std::uint64_t kMuch = std::uint64_t{1} << 40;  // a peer's credit that binds nothing

// A connection's place with its streams, and a record of its turns.
class Peer : public ReplyMemory::Waiter {
 public:
  // A peer at `address`, alone in a network of its own unless `network` is given.
  Peer(ReplyMemory& memory, const std::string& address, int streams = 1,
       const std::string& network = {})
      : memory_(memory), place_(memory.join(network.empty() ? address : network, address, *this)) {
    for (int i = 0; i < streams; ++i) streams_.emplace_back(*place_);
  }

  ReplyMemory::Stream& stream(int i = 0) { return streams_[static_cast<std::size_t>(i)]; }
  ReplyMemory::Connection& place() { return *place_; }
  std::uint64_t room(int i = 0) { return memory_.room(stream(i), kMuch); }
  // Takes all the room the stream has, or waits for some, as a stream under way does.
  std::uint64_t take(int i = 0) {
    std::uint64_t got = room(i);
    if (got > 0) {
      stream(i).hold(stream(i).held() + got);
    } else {
      stream(i).set_waiting(true);
    }
    return got;
  }

  void reply_memory_free() override {
    ++turns;
    took += take(waiting_stream());
  }

  int turns = 0;
  std::uint64_t took = 0;

 private:
  int waiting_stream() {
    for (std::size_t i = 0; i < streams_.size(); ++i) {
      if (streams_[i].waiting()) return static_cast<int>(i);
    }
    return 0;
  }

  ReplyMemory& memory_;
  std::unique_ptr<ReplyMemory::Connection> place_;
  std::vector<ReplyMemory::Stream> streams_;
};

class ReplyMemoryTest : public ::testing::Test {
 protected:
  int wake_ups = 0;
  ReplyMemory memory{16 * kPiece, [this] { ++wake_ups; }};
};

TEST_F(ReplyMemoryTest, ALoneStreamMayTakeItAllAndNeverASliver) {
  Peer lone(memory, "a");
  EXPECT_EQ(lone.room(), 16 * kPiece);
  // Less than a piece only when the peer's credit asks for less.
  EXPECT_EQ(memory.room(lone.stream(), 100), 100u);
  lone.stream().hold(16 * kPiece - 10);
  Peer other(memory, "b");
  EXPECT_EQ(other.room(), 0u) << "less than a piece left: nothing rather than a sliver";
  EXPECT_FALSE(memory.piece_free());
}

// Fault: memory was shared by connection, so one address with many connections held the
// whole budget while a newcomer's address waited.
TEST_F(ReplyMemoryTest, ACrowdFromOneAddressGetsNoMoreThanANewcomersAddress) {
  std::vector<std::unique_ptr<Peer>> crowd;
  for (int i = 0; i < 8; ++i) {
    crowd.push_back(std::make_unique<Peer>(memory, "crowd", 2));
    crowd.back()->stream(0).hold(kPiece);
    crowd.back()->stream(1).hold(kPiece);
  }
  Peer newcomer(memory, "newcomer");
  EXPECT_EQ(newcomer.take(), 0u);
  EXPECT_TRUE(newcomer.stream().waiting());
  EXPECT_TRUE(memory.owed()) << "below its share, the newcomer is owed memory";
  EXPECT_TRUE(newcomer.place().owed());
  EXPECT_EQ(newcomer.place().shares().address, 8 * kPiece);
  // What the crowd gives back goes to the newcomer, not to the crowd.
  crowd[0]->stream(0).hold(0);
  EXPECT_EQ(wake_ups, 1);
  EXPECT_EQ(crowd[0]->room(0), 0u);
  EXPECT_EQ(crowd[1]->room(0), 0u);
  memory.wake();
  EXPECT_EQ(newcomer.turns, 1);
  EXPECT_EQ(newcomer.took, kPiece);
  // Once each holds its share, the crowd gets no more: its share is that of one address,
  // whatever the number of its connections.
  for (std::size_t i = 1; i < 8; ++i) crowd[i]->stream(0).hold(0);
  EXPECT_EQ(newcomer.take(), 7 * kPiece);
  EXPECT_FALSE(memory.owed());
  EXPECT_EQ(crowd[0]->room(0), 0u) << "the crowd holds 8 pieces: its share";
  EXPECT_EQ(memory.held(), 16 * kPiece);
}

// Fault: memory was shared by address alone, so a crowd of many addresses of one network
// outweighed a newcomer's network however few connections each address held.
TEST_F(ReplyMemoryTest, ACrowdOfManyAddressesOfOneNetworkGetsNoMoreThanANewcomersNetwork) {
  std::vector<std::unique_ptr<Peer>> crowd;
  for (int i = 0; i < 16; ++i) {
    crowd.push_back(std::make_unique<Peer>(memory, "crowd." + std::to_string(i), 1, "crowd"));
    crowd.back()->stream().hold(kPiece);
  }
  Peer newcomer(memory, "newcomer");
  EXPECT_EQ(newcomer.take(), 0u);
  EXPECT_TRUE(newcomer.place().owed());
  EXPECT_EQ(newcomer.place().shares().network, 8 * kPiece);
  for (int i = 0; i < 8; ++i) crowd[static_cast<std::size_t>(i)]->stream().hold(0);
  memory.wake();
  EXPECT_EQ(newcomer.took, 8 * kPiece) << "what the crowd gave back went to the newcomer";
  EXPECT_EQ(crowd[0]->room(), 0u) << "the crowd's network holds its share";
  EXPECT_FALSE(memory.owed());
}

// A wait is owed memory when its address and connection are below their shares, though its
// network holds its share: its neighbours then hold more than theirs. A wait on what its own
// address or connection holds is its own.
TEST_F(ReplyMemoryTest, AWaitIsOwedOnlyWhatOthersHold) {
  Peer neighbour(memory, "n.a", 1, "n");
  neighbour.stream().hold(8 * kPiece);
  Peer other_network(memory, "m.a", 1, "m");
  other_network.stream().hold(8 * kPiece);
  Peer below(memory, "n.b", 1, "n");
  below.take();
  EXPECT_TRUE(below.place().owed()) << "its address holds nothing of its share";
  Peer own(memory, "m.a", 2, "m");  // the other network's address, a second connection
  own.take(1);
  EXPECT_FALSE(own.place().owed()) << "its address holds its share already";
}

// Fault: a crowd that took nothing, closed for it and come back, waited in turn with an
// honest reader, which then got one piece in a hundred and thirty.
TEST_F(ReplyMemoryTest, AmongEqualsThePeerThatTookDataLastGoesFirst) {
  Peer holder(memory, "holder");
  holder.stream().hold(16 * kPiece);
  Peer crowd(memory, "crowd");
  Peer reader(memory, "reader");
  reader.place().took_data(5);
  crowd.take();
  reader.take();
  holder.stream().hold(15 * kPiece);
  memory.wake();
  EXPECT_EQ(reader.took, kPiece) << "the reader waited last but took data";
  EXPECT_EQ(crowd.took, 0u);
}

// Fault: with more networks than the budget has pieces, a network's share was less than a
// piece, so an honest network holding the one piece it sent from counted as over its
// share: what came back went to the fresh streams of a crowd that took nothing, whose
// networks held none, and the honest network was left waiting with nothing.
TEST_F(ReplyMemoryTest, ANetworkHoldingOnePieceIsNotCountedOverItsShare) {
  std::vector<std::unique_ptr<Peer>> crowd;
  for (int i = 0; i < 15; ++i) {
    crowd.push_back(std::make_unique<Peer>(memory, "crowd." + std::to_string(i)));
    crowd.back()->stream().hold(kPiece);
  }
  Peer honest(memory, "honest", 2);
  honest.place().took_data(7);
  honest.stream(0).hold(kPiece);  // sending, none of it acknowledged yet: the budget is full
  Peer fresh(memory, "fresh");    // a crowd network come back, holding none
  EXPECT_EQ(fresh.take(), 0u);
  ASSERT_TRUE(fresh.place().owed());
  EXPECT_TRUE(memory.starved()) << "a waiter owed memory whose network holds none";
  EXPECT_EQ(honest.place().shares().network, kPiece) << "a share is never less than a piece";
  EXPECT_EQ(honest.take(1), 0u) << "at its share";
  // Half of it acknowledged, and a piece given back by the crowd: the network that takes
  // data goes first, though it still holds half a piece and the crowd's holds none.
  honest.stream(0).hold(kPiece / 2);
  crowd[0]->stream().hold(0);
  memory.wake();
  EXPECT_EQ(honest.took, kPiece);
  EXPECT_EQ(fresh.took, 0u);
  // The next piece goes to the crowd; what its peer acknowledges the honest network takes
  // back as it goes, without waiting for a whole piece that the crowd holds.
  honest.stream(0).hold(0);
  EXPECT_EQ(fresh.take(), kPiece);
  honest.stream(1).hold(kPiece / 2);
  EXPECT_EQ(honest.room(0), kPiece / 2);
}

TEST_F(ReplyMemoryTest, WithinAnAddressConnectionsAndStreamsShareAlike) {
  struct Case {
    const char* name;
    int connections;  // of one address, each of `streams` streams holding a piece
    int streams;
    std::uint64_t newcomer_room;  // for a new stream of a new connection of that address
  };
  // The whole budget is the address's: a new connection's share is the budget over the
  // connections, less nothing it holds yet.
  const std::vector<Case> cases = {
      {"one connection of one stream", 1, 1, 8 * kPiece},
      {"three connections", 3, 1, 4 * kPiece},
      {"one connection of many streams", 1, 7, 8 * kPiece},
      {"as many connections as pieces left", 15, 1, kPiece},
  };
  for (const auto& c : cases) {
    ReplyMemory fresh(16 * kPiece, [] {});
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < c.connections; ++i) {
      peers.push_back(std::make_unique<Peer>(fresh, "a", c.streams));
      for (int s = 0; s < c.streams; ++s) peers.back()->stream(s).hold(kPiece);
    }
    Peer newcomer(fresh, "a");
    EXPECT_EQ(newcomer.room(), c.newcomer_room) << c.name;
  }
}

// Fault: a stream's share was counted by hand at a dozen places, and a closed connection
// kept its place in the queue of waiters, and with it everything it had.
TEST_F(ReplyMemoryTest, WhatAStreamOrConnectionHeldComesBackWhenItGoes) {
  auto holder = std::make_unique<Peer>(memory, "a", 2);
  holder->stream(0).hold(10 * kPiece);
  holder->stream(1).hold(6 * kPiece);
  auto waiter = std::make_unique<Peer>(memory, "b");
  waiter->take();
  ASSERT_TRUE(waiter->place().waiting());
  // A stream moved into place keeps counting, once.
  ReplyMemory::Stream moved = std::move(holder->stream(1));
  EXPECT_EQ(memory.held(), 16 * kPiece);
  moved = ReplyMemory::Stream();
  EXPECT_EQ(memory.held(), 10 * kPiece);
  EXPECT_EQ(wake_ups, 1) << "memory came back while one waits";
  // A waiter that goes leaves the queue: no turn is given to it.
  waiter.reset();
  memory.wake();
  holder.reset();
  EXPECT_EQ(memory.held(), 0u);
  EXPECT_FALSE(memory.owed());
  Peer next(memory, "c");
  EXPECT_EQ(next.room(), 16 * kPiece) << "nothing is left held by those gone";
}

TEST_F(ReplyMemoryTest, WaitersTakeTheirTurnsTheAddressHoldingLeastFirst) {
  Peer big(memory, "big");
  big.stream().hold(16 * kPiece);
  Peer holding(memory, "holding", 2);
  Peer empty(memory, "empty");
  holding.take(0);
  holding.stream(0).hold(kPiece);  // as if the budget had a piece for it earlier
  holding.take(1);
  empty.take();
  ASSERT_TRUE(empty.place().waiting());
  // A stream that holds some waits for its peer, not for memory.
  EXPECT_FALSE(holding.stream(0).set_waiting(true));
  big.stream().hold(14 * kPiece);  // two pieces back, one taken above
  memory.wake();
  EXPECT_EQ(empty.turns, 1);
  EXPECT_EQ(empty.took, kPiece);
  EXPECT_EQ(holding.turns, 0) << "no piece was left for the address that holds one already";
  // A non-waiter does not take what comes back while a waiter is owed it.
  big.stream().hold(13 * kPiece);
  EXPECT_EQ(big.room(), 0u);
  memory.wake();
  EXPECT_EQ(holding.turns, 1);
  EXPECT_EQ(holding.took, kPiece);
}

}  // namespace
}  // namespace vesk::quic
