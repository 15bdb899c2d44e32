#include "reply_memory.hpp"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

namespace vesk::quic {
namespace {

// One wanting member more or fewer; whether the group's own wanting changed.
bool count_wanting(std::size_t& wanting, bool wants) {
  bool wanted = wanting > 0;
  wanting = wants ? wanting + 1 : wanting - 1;
  return wanted != (wanting > 0);
}

}  // namespace

ReplyMemory::Stream::Stream(Stream&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)),
      held_(std::exchange(other.held_, 0)),
      waiting_(std::exchange(other.waiting_, false)) {}

ReplyMemory::Stream& ReplyMemory::Stream::operator=(Stream&& other) noexcept {
  if (this != &other) {
    release();
    connection_ = std::exchange(other.connection_, nullptr);
    held_ = std::exchange(other.held_, 0);
    waiting_ = std::exchange(other.waiting_, false);
  }
  return *this;
}

void ReplyMemory::Stream::hold(std::size_t bytes) {
  if (!connection_ || bytes == held_) return;
  bool wanted = wants();
  std::size_t from = held_;
  held_ = bytes;
  // One that holds some waits for its peer, not for memory.
  if (bytes > 0 && waiting_) {
    waiting_ = false;
    connection_->stream_waits(false);
  }
  if (wanted != wants()) connection_->stream_wants(wants());
  connection_->memory_.moved(*connection_, from, bytes);
}

bool ReplyMemory::Stream::set_waiting(bool waiting) {
  if (!connection_ || waiting == waiting_ || (waiting && held_ > 0)) return false;
  bool wanted = wants();
  waiting_ = waiting;
  if (wanted != wants()) connection_->stream_wants(wants());
  connection_->stream_waits(waiting);
  return true;
}

void ReplyMemory::Stream::release() {
  if (!connection_) return;
  set_waiting(false);
  hold(0);
  connection_ = nullptr;
}

ReplyMemory::Connection::~Connection() {
  memory_.leave(*this);
}

void ReplyMemory::Connection::took_data(std::uint64_t when) {
  took_at_ = when;
  address_.network->took_at = when;
}

bool ReplyMemory::Connection::owed() const {
  return memory_.entitled(*this);
}

void ReplyMemory::Connection::stream_wants(bool wants) {
  if (count_wanting(wanting_streams_, wants)) memory_.connection_wants(*this, wants);
}

void ReplyMemory::Connection::stream_waits(bool waits) {
  bool was = waiting();
  waiting_streams_ = waits ? waiting_streams_ + 1 : waiting_streams_ - 1;
  if (was != waiting()) memory_.queue(*this, waiting());
}

ReplyMemory::ReplyMemory(std::size_t budget, std::function<void()> given_back)
    : budget_(budget), given_back_(std::move(given_back)) {}

std::unique_ptr<ReplyMemory::Connection> ReplyMemory::join(const std::string& network,
                                                           const std::string& address,
                                                           Waiter& waiter) {
  Address& place = addresses_[address];
  if (place.members++ == 0) {
    place.key = address;
    Network& group = networks_[network];
    group.key = network;
    ++group.members;
    place.network = &group;
  }
  std::unique_ptr<Connection> connection(new Connection(*this, place, waiter, next_serial_++));
  connections_[connection->serial_] = connection.get();
  return connection;
}

void ReplyMemory::connection_wants(Connection& connection, bool wants) {
  Address& address = connection.address_;
  Network& network = *address.network;
  if (count_wanting(address.wanting_connections, wants) &&
      count_wanting(network.wanting_addresses, wants)) {
    count_wanting(wanting_networks_, wants);
  }
  // One fewer to share with: the others' shares grow.
  if (!wants) offer();
}

ReplyMemory::Shares ReplyMemory::shares_for(const Connection& connection, bool stream_wants) const {
  // One that wants nothing yet asks for a share beside those that do, at every level.
  const Address& address = connection.address_;
  const Network& network = *address.network;
  Shares shares;
  std::size_t networks = wanting_networks_ + (network.wanting_addresses == 0 ? 1 : 0);
  shares.network = std::max(budget_ / networks, std::min(kPiece, budget_));
  std::size_t addresses = network.wanting_addresses + (address.wanting_connections == 0 ? 1 : 0);
  shares.address = shares.network / addresses;
  std::size_t connections = address.wanting_connections + (connection.wants() ? 0 : 1);
  shares.connection = shares.address / connections;
  std::size_t streams = connection.wanting_streams_ + (stream_wants ? 0 : 1);
  shares.stream = shares.connection / streams;
  return shares;
}

std::uint64_t ReplyMemory::room(const Stream& stream, std::uint64_t credit) const {
  if (!stream.connection_ || credit == 0) return 0;
  const Connection& connection = *stream.connection_;
  // Without this, the stream whose acknowledgement gave memory back would take it again
  // at once, before any waiter had its turn.
  if (&connection != serving_ && !connection.waiting() && owed_before(connection)) return 0;
  Shares shares = shares_for(connection, stream.wants());
  const Address& address = connection.address_;
  const Network& network = *address.network;
  if (stream.held_ >= shares.stream || connection.held_ >= shares.connection ||
      address.held >= shares.address || network.held >= shares.network) {
    return 0;
  }
  std::size_t below = std::min({shares.stream - stream.held_, shares.connection - connection.held_,
                                shares.address - address.held, shares.network - network.held});
  std::uint64_t piece = std::min<std::uint64_t>({credit, kPiece, budget_});
  std::uint64_t room = std::min<std::uint64_t>(std::max<std::uint64_t>(below, piece), left());
  // Less than a piece is worth taking when it fills what the stream is below its share by:
  // a stream sending from its share takes back what its peer acknowledged, instead of
  // waiting for a whole piece the others hold.
  std::uint64_t least = std::min<std::uint64_t>(piece, std::max<std::uint64_t>(below, kSliver));
  return room >= least ? std::min(room, credit) : 0;
}

bool ReplyMemory::entitled(const Connection& connection) const {
  // Its network may hold its share already: then memory is owed it from the addresses of
  // its network that hold more than theirs.
  if (!connection.waiting()) return false;
  Shares shares = shares_for(connection, true);
  return connection.address_.held < shares.address && connection.held_ < shares.connection;
}

bool ReplyMemory::owed() const {
  return std::any_of(waiting_.begin(), waiting_.end(),
                     [this](const Connection* waiter) { return entitled(*waiter); });
}

bool ReplyMemory::starved() const {
  return std::any_of(waiting_.begin(), waiting_.end(), [this](const Connection* waiter) {
    return waiter->address_.network->held == 0 && entitled(*waiter);
  });
}

ReplyMemory::Turn ReplyMemory::turn_of(const Connection& connection) const {
  // Max-min: the network that holds least goes first, up to one piece counting as none;
  // among equals, the network that took data last, then the address holding least, then
  // the connection that took data last.
  const Address& address = connection.address_;
  const Network& network = *address.network;
  return {std::max(network.held, std::min(kPiece, budget_)), ~network.took_at, address.held,
          ~connection.took_at_};
}

bool ReplyMemory::owed_before(const Connection& connection) const {
  Turn own = turn_of(connection);
  return std::any_of(waiting_.begin(), waiting_.end(), [&](const Connection* waiter) {
    return waiter != &connection && entitled(*waiter) && turn_of(*waiter) < own;
  });
}

void ReplyMemory::wake() {
  std::vector<std::pair<Turn, std::uint64_t>> turns;  // and the waiter's serial
  for (const Connection* waiter : waiting_) {
    if (entitled(*waiter)) turns.emplace_back(turn_of(*waiter), waiter->serial_);
  }
  // Among equals, the first to wait.
  std::stable_sort(turns.begin(), turns.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [turn, serial] : turns) {
    if (!piece_free()) return;
    // A waiter may have gone, or stopped waiting, during an earlier one's turn.
    auto found = connections_.find(serial);
    if (found == connections_.end() || !found->second->waiting()) continue;
    serving_ = found->second;
    found->second->waiter_.reply_memory_free();
    serving_ = nullptr;
  }
}

void ReplyMemory::moved(Connection& connection, std::size_t from, std::size_t to) {
  Address& address = connection.address_;
  connection.held_ = connection.held_ - from + to;
  address.held = address.held - from + to;
  address.network->held = address.network->held - from + to;
  held_ = held_ - from + to;
  if (to < from) offer();
}

void ReplyMemory::offer() {
  if (!waiting_.empty() && piece_free() && given_back_) given_back_();
}

void ReplyMemory::queue(Connection& connection, bool waits) {
  if (!waits) {
    waiting_.erase(connection.queued_);
    return;
  }
  connection.queued_ = waiting_.insert(waiting_.end(), &connection);
  offer();
}

void ReplyMemory::leave(Connection& connection) {
  // Its streams have gone first and given back what they held; what is left is dropped
  // here all the same, so that the counts stay whole.
  if (connection.waiting()) waiting_.erase(connection.queued_);
  if (connection.held_ > 0) moved(connection, connection.held_, 0);
  if (connection.wants()) connection_wants(connection, false);
  connections_.erase(connection.serial_);
  Address& address = connection.address_;
  if (--address.members > 0) return;
  Network& network = *address.network;
  std::string address_key = address.key;  // not the one erase destroys
  addresses_.erase(address_key);
  if (--network.members > 0) return;
  std::string network_key = network.key;
  networks_.erase(network_key);
}

}  // namespace vesk::quic
