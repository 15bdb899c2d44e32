#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>

namespace vesk::quic {

// The memory the stream handlers of one endpoint hold for their replies
// (EndpointLimits::reply_memory), shared out max-min: equally over the peer networks that
// hold or wait for some, then over each network's addresses that do, then over each
// address's connections, then over each connection's streams. So no crowd of connections,
// addresses or networks outweighs one newcomer's network, and a lone transfer may still
// use the whole budget.
//
// Each stream's holding is a Stream object that its stream owns, which gives back what it
// holds when it goes, whatever ended the stream; each connection's place is a Connection
// object that its connection owns. Nothing else counts memory, so no road can forget it.
//
// Memory is handed out a whole piece at a time (kPiece), or all that the peer's credit
// asks for when that is less: a read cut to a sliver of room costs a system call and a
// buffer for a few bytes, and a transfer made of slivers is slow for everyone. So a stream
// below its share may take a whole piece, though that takes it a little past; never past
// the budget. A stream less than a piece below its share may take what fills it, from
// kSliver up: with shares of about a piece, as when many networks hold some, a stream
// sending from its share then takes back what its peer acknowledges as it goes, instead of
// sending a piece and waiting for all of it.
//
// A stream that holds nothing, whose peer would take more and that is given no room,
// waits. It is owed memory when its address and its connection are below their shares:
// what it needs is then held by other addresses (of its network or of others), and the
// wait is the endpoint's, not its peer's. While a waiter that is owed memory is there,
// memory that comes back goes to the waiters in turn, those of the network and then the
// address holding least first, and among equals the one whose network, then whose peer,
// took data last (a crowd that takes nothing waits behind a peer that takes its replies),
// and to no one else but a stream whose own turn would come first.
//
// A network holding no more than one piece is never counted over its share, nor ahead of
// one that holds nothing, though its share be less than a piece (as when more networks
// than the budget has pieces hold some): otherwise a network that takes what it is given,
// holding the one piece its stream is sending from, gets no more while any network that
// takes nothing waits, and is left with nothing.
class ReplyMemory {
  // What the addresses of one peer network hold between them.
  struct Network {
    std::string key;
    std::size_t held = 0;
    std::uint64_t took_at = 0;          // when a peer of it last took data
    std::size_t members = 0;            // addresses
    std::size_t wanting_addresses = 0;  // that hold or wait
  };
  // What the connections of one peer address hold between them.
  struct Address {
    std::string key;
    Network* network = nullptr;
    std::size_t held = 0;
    std::size_t members = 0;              // connections
    std::size_t wanting_connections = 0;  // that hold or wait
  };

 public:
  static constexpr std::size_t kPiece = 128 * 1024;
  // The least a stream takes at once when it is less than a piece below its share.
  static constexpr std::size_t kSliver = kPiece / 8;

  // The shares of the budget one connection's network, address, connection and stream
  // may hold.
  struct Shares {
    std::size_t network = 0;
    std::size_t address = 0;
    std::size_t connection = 0;
    std::size_t stream = 0;
  };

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

  // A connection's place under its peer's network and address. Made by join(); must go
  // before the ReplyMemory that made it.
  class Connection {
   public:
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    std::size_t held() const { return held_; }
    const std::string& network() const { return address_.network->key; }
    const std::string& address() const { return address_.key; }
    bool waiting() const { return waiting_streams_ > 0; }
    // Whether a stream of it waits for memory it is owed (see the class comment).
    bool owed() const;
    Shares shares() const { return memory_.shares_for(*this, true); }
    // Its peer took data at `when` (any clock that only goes forward).
    void took_data(std::uint64_t when);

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
    std::uint64_t took_at_ = 0;
    std::list<Connection*>::iterator queued_;
  };

  // `given_back` is called when memory came back while someone waits: the owner then
  // calls wake(), from outside whatever handed it back.
  ReplyMemory(std::size_t budget, std::function<void()> given_back);
  ReplyMemory(const ReplyMemory&) = delete;
  ReplyMemory& operator=(const ReplyMemory&) = delete;

  // A connection from peer `address` of peer `network` takes its place; `waiter` hears
  // when its waiting streams may take memory.
  std::unique_ptr<Connection> join(const std::string& network, const std::string& address,
                                   Waiter& waiter);

  // How many bytes `stream` may read now for a peer that grants `credit` more: 0, or at
  // least a piece (or the credit, when less).
  std::uint64_t room(const Stream& stream, std::uint64_t credit) const;

  // Gives the waiters that are owed memory their turn, those of the network and then the
  // address holding least first, then the one that took data last, while a piece is free.
  void wake();

  // Whether some stream waits that is owed memory that others hold.
  bool owed() const;
  // Whether some stream waits that is owed memory while its network holds none at all.
  bool starved() const;
  std::size_t held() const { return held_; }
  bool piece_free() const { return left() >= std::min(kPiece, budget_); }

 private:
  // Where a waiter stands in the turns of wake(): the lesser goes first.
  using Turn = std::tuple<std::size_t, std::uint64_t, std::size_t, std::uint64_t>;

  Shares shares_for(const Connection& connection, bool stream_wants) const;
  bool entitled(const Connection& connection) const;
  Turn turn_of(const Connection& connection) const;
  // Whether a waiter that is owed memory comes before `connection` in the turns.
  bool owed_before(const Connection& connection) const;
  std::size_t left() const { return budget_ > held_ ? budget_ - held_ : 0; }
  void moved(Connection& connection, std::size_t from, std::size_t to);
  // A connection began or stopped wanting memory: its address, network and the whole
  // count their wanting members anew.
  void connection_wants(Connection& connection, bool wants);
  // Asks for a wake-up when someone waits and a piece is free.
  void offer();
  void leave(Connection& connection);
  void queue(Connection& connection, bool waits);

  std::size_t budget_;
  std::function<void()> given_back_;
  std::size_t held_ = 0;
  std::size_t wanting_networks_ = 0;
  std::unordered_map<std::string, Network> networks_;
  std::unordered_map<std::string, Address> addresses_;
  std::unordered_map<std::uint64_t, Connection*> connections_;
  // Connections with waiting streams, in the order they began to wait.
  std::list<Connection*> waiting_;
  const Connection* serving_ = nullptr;  // the waiter whose turn it is
  std::uint64_t next_serial_ = 0;
};

}  // namespace vesk::quic
