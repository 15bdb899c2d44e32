#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

namespace vesk::quic {

// The memory the stream handlers of one endpoint hold for their replies
// (EndpointLimits::reply_memory), shared out max-min: equally over the peer addresses that
// hold or wait for some, then over each address's connections that do, then over each
// connection's streams. So no crowd of connections from a few addresses outweighs one
// newcomer's address, and a lone transfer may still use the whole budget.
//
// Each stream's holding is a Stream object that its stream owns, which gives back what it
// holds when it goes, whatever ended the stream; each connection's place is a Connection
// object that its connection owns. Nothing else counts memory, so no road can forget it.
//
// Memory is handed out a whole piece at a time (kPiece), or all that the peer's credit
// asks for when that is less: a read cut to a sliver of room costs a system call and a
// buffer for a few bytes, and a transfer made of slivers is slow for everyone. So a stream
// below its share may take a whole piece, though that takes it a little past; never past
// the budget.
//
// A stream that holds nothing, whose peer would take more and that is given no room,
// waits. While a waiter below its shares is there, memory that comes back goes to the
// waiters in turn, those of the address holding least first, and to no one else.
class ReplyMemory {
  // What the connections of one peer address hold between them.
  struct Address {
    std::string key;
    std::size_t held = 0;
    std::size_t members = 0;
    std::size_t wanting_connections = 0;  // that hold or wait
  };

 public:
  static constexpr std::size_t kPiece = 128 * 1024;

  // A connection with waiting streams, told when its turn to take memory has come.
  class Waiter {
   public:
    virtual void reply_memory_free() = 0;

   protected:
    ~Waiter() = default;
  };

  class Connection;

  // What one stream holds. Default-made, it belongs to no connection and holds nothing.
  class Stream {
   public:
    Stream() = default;
    explicit Stream(Connection& connection) : connection_(&connection) {}
    Stream(Stream&& other) noexcept;
    Stream& operator=(Stream&& other) noexcept;
    ~Stream() { release(); }

    // The stream's handler now holds `bytes`.
    void hold(std::size_t bytes);
    std::size_t held() const { return held_; }
    bool waiting() const { return waiting_; }
    // Marks the stream as waiting for memory, or not; true when that changed.
    bool set_waiting(bool waiting);
    // Gives everything back and stops waiting.
    void release();

   private:
    friend ReplyMemory;
    bool wants() const { return held_ > 0 || waiting_; }

    Connection* connection_ = nullptr;
    std::size_t held_ = 0;
    bool waiting_ = false;
  };

  // A connection's place under its peer address. Made by join(); must go before the
  // ReplyMemory that made it.
  class Connection {
   public:
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    std::size_t held() const { return held_; }
    const std::string& address() const;
    bool waiting() const { return waiting_streams_ > 0; }

   private:
    friend ReplyMemory;
    Connection(ReplyMemory& memory, Address& address, Waiter& waiter, std::uint64_t serial)
        : memory_(memory), address_(address), waiter_(waiter), serial_(serial) {}
    bool wants() const { return wanting_streams_ > 0; }
    // A stream of this connection that wanted nothing now wants some, or the reverse.
    void stream_wants(bool wants);
    void stream_waits(bool waits);

    ReplyMemory& memory_;
    Address& address_;
    Waiter& waiter_;
    std::uint64_t serial_;
    std::size_t held_ = 0;
    std::size_t wanting_streams_ = 0;  // that hold or wait
    std::size_t waiting_streams_ = 0;
    std::list<Connection*>::iterator queued_;
  };

  // `given_back` is called when memory came back while someone waits: the owner then
  // calls wake(), from outside whatever handed it back.
  ReplyMemory(std::size_t budget, std::function<void()> given_back);
  ReplyMemory(const ReplyMemory&) = delete;
  ReplyMemory& operator=(const ReplyMemory&) = delete;

  // A connection from peer address `address` takes its place; `waiter` hears when its
  // waiting streams may take memory.
  std::unique_ptr<Connection> join(const std::string& address, Waiter& waiter);

  // How many bytes `stream` may read now for a peer that grants `credit` more: 0, or at
  // least a piece (or the credit, when less).
  std::uint64_t room(const Stream& stream, std::uint64_t credit) const;

  // Gives the waiters that may take memory their turn, those of the address holding least
  // first, while a piece is free.
  void wake();

  // The share of the budget of each address that holds or waits for memory (the whole
  // budget when none does).
  std::size_t address_share() const;
  // Whether some stream waits that is below its address's and its connection's shares:
  // it is owed memory that others hold.
  bool owed() const;
  std::size_t held() const { return held_; }
  bool piece_free() const { return left() >= std::min(kPiece, budget_); }

 private:
  struct Shares {
    std::size_t address = 0;
    std::size_t connection = 0;
    std::size_t stream = 0;
  };
  Shares shares_for(const Connection& connection, bool stream_wants) const;
  bool entitled(const Connection& connection) const;
  std::size_t left() const { return budget_ > held_ ? budget_ - held_ : 0; }
  void moved(Connection& connection, std::size_t from, std::size_t to);
  // Asks for a wake-up when someone waits and a piece is free.
  void offer();
  void leave(Connection& connection);
  void queue(Connection& connection, bool waits);

  std::size_t budget_;
  std::function<void()> given_back_;
  std::size_t held_ = 0;
  std::size_t wanting_addresses_ = 0;
  std::unordered_map<std::string, Address> addresses_;
  std::unordered_map<std::uint64_t, Connection*> connections_;
  // Connections with waiting streams, in the order they began to wait.
  std::list<Connection*> waiting_;
  const Connection* serving_ = nullptr;  // the waiter whose turn it is
  std::uint64_t next_serial_ = 0;
};

}  // namespace vesk::quic
